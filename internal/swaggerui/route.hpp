#pragma once
// The API browser handler as a route of the HTTP engine.

#include <string>

#include "web/engine.hpp"

namespace swaggerui {

// The handler for GET "/swagger/*any", telling the page to load the document from `doc_url`.
web::Handler ApiBrowserHandler(std::string doc_url);

}  // namespace swaggerui
