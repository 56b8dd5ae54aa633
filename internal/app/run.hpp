#pragma once

#include <string_view>

#include "error/error.hpp"

namespace app {

// Loads the configuration, resolves a port named "auto", starts the request engine in a task of its
// own and serves HTTP in the calling task. Ends the process itself on every failure it meets.
error::Status Run(std::string_view config_file_name);

}  // namespace app
