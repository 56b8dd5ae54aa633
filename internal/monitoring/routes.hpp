#pragma once
// The monitoring routes, added to the HTTP engine only when the configuration turns them on.

#include "web/context.hpp"
#include "web/engine.hpp"

namespace monitoring {

// GET /metrics (the Prometheus exposition) and GET /healthz (the health answer).
void Router(web::Engine& engine);

// A stage that counts every answer of the chain inside it by its final status. Installed in front
// of the request log, it counts the same requests the log shows.
web::Middleware CountAnswers();

void GetMetrics(web::Context& c);
void GetHealth(web::Context& c);

}  // namespace monitoring
