#pragma once
// The host starts no tavrix while its configuration names no serial port: the installed sample
// leaves the name empty, so that no port (and no board that resets when it is opened) is touched
// before the administrator says which one, or chooses "auto".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace servicehost {

// False only when `config` (a tavrix.yml's bytes) decodes and its SerialPort Name is empty; a file
// that does not decode goes to tavrix, whose own report of it counts.
bool NamesAPort(std::string_view config);

// The host's one log line while `folder`'s configuration names no port (tavrix.yml, else
// configs\tavrix.yml, as tavrix reads them); nothing when tavrix is to be started.
std::optional<std::string> UnnamedPortNotice(const std::filesystem::path& folder);

}  // namespace servicehost
