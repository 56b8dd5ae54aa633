#pragma once
// The sensor routes: GET /sensors and GET /sensors/:name, answering the store's readings as JSON.

#include <cstdint>

#include "web/context.hpp"
#include "web/engine.hpp"

namespace controllers {

// Registers the group "/sensors" with GET "" and GET "/:name".
void Router(web::Engine& engine);

// All sensors with up to `limit` newest readings each: 200 and the JSON map.
void GetControllers(web::Context& c);

// One sensor by name: 200 and its JSON; 400 "The name param is empty" for a blank name; 404 null
// for a name the store does not hold.
void GetController(web::Context& c);

// The `limit` query parameter: its first value as a signed 64-bit decimal ("+" or "-", then digits
// only); 20 when absent, malformed or negative.
std::int64_t getLimit(web::Context& c);

}  // namespace controllers
