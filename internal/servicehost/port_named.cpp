#include "servicehost/port_named.hpp"

#include <fstream>
#include <iterator>

#include "config/config.hpp"

namespace servicehost {

bool NamesAPort(std::string_view config) {
  config::Config decoded;
  if (!config::Parse(config, decoded)) return true;
  return !decoded.SerialPort.Name.empty();
}

std::optional<std::string> UnnamedPortNotice(const std::filesystem::path& folder) {
  for (const auto& path : {folder / "tavrix.yml", folder / "configs" / "tavrix.yml"}) {
    std::ifstream file(path, std::ios::binary);
    if (!file) continue;
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (NamesAPort(bytes)) return std::nullopt;
    const std::u8string name = path.u8string();
    std::string notice = "No serial port named yet, so tavrix is not started: edit ";
    notice.append(name.begin(), name.end());
    notice +=
        " (SerialPort: Name, or \"auto\" to try every port), then restart tavrixsvc (the service: "
        "net stop tavrix, then net start tavrix)";
    return notice;
  }
  // Neither file can be read: tavrix says so itself.
  return std::nullopt;
}

}  // namespace servicehost
