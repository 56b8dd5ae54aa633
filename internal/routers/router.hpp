#pragma once
// The HTTP set-up: the engine with its request log and failure guard, the sensor routes, the API
// browser route, and serving on the configured address.

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "error/error.hpp"
#include "web/engine.hpp"

namespace routers {

// "%s:%d" of the configured address and port: ":8080" listens on every interface.
std::string ListenAddress(const config::httpServer& http);

// Installs the request log and the failure guard, the sensor routes and the API browser route
// (whose document URL names `listen_address`); with monitoring enabled also the answer counter in
// front of them and the monitoring routes; with the live view its routes; with allowed origins the
// CORS stage after the failure guard.
void SetUpEngine(web::Engine& engine, std::string_view listen_address,
                 const config::monitoring& watch = {}, const config::live& live = {},
                 const config::cors& cors = {});

// Serves HTTP on the configured address until serving ends; returns the error that ended it, at
// once when listening fails. Logs "Listening and serving HTTP on <address>" first.
error::Status InitRouter(config::Config cfg);

}  // namespace routers
