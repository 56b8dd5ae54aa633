#pragma once

#include <string_view>

#include "config/config.hpp"

namespace app {

// Reads the configuration file `name` from the working directory, else "configs/<name>", and
// decodes it. Never returns a failure: it logs it and ends the process with status 1.
config::Config readAndParseConfig(std::string_view name);

}  // namespace app
