#pragma once
// The Swagger UI distribution files, compiled into the program. Each file's
// modification time is the moment the program started.

#include <span>
#include <string_view>

#include "web/static_content.hpp"

namespace swaggerui {

std::span<const web::StaticFile> DistFiles();

// The file of that base name, or null.
const web::StaticFile* FindDistFile(std::string_view name);

}  // namespace swaggerui
