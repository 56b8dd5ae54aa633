#pragma once
// The live view's routes, added to the HTTP engine only when the configuration turns it on.

#include "web/context.hpp"
#include "web/engine.hpp"

namespace live {

// GET /live/ (the page), its chart library's two files, and GET /live/events (the event stream).
// Starts the hub.
void Router(web::Engine& engine);

void GetPage(web::Context& c);
void GetEvents(web::Context& c);

}  // namespace live
