#pragma once
// Where the host finds the program and its data.

#include <filesystem>

#include "error/error.hpp"

namespace servicehost {

// The folder of tavrixsvc.exe itself (the program sits beside it).
std::filesystem::path OwnFolder();
// %ProgramData%\tavrix: the service's working folder, with tavrix.yml and logs\.
error::Result<std::filesystem::path> DataFolder();

}  // namespace servicehost
