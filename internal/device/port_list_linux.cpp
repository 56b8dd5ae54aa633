#include "device/port_list_linux.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <tuple>

#include "device/port_io.hpp"

namespace device {
namespace {

namespace fs = std::filesystem;

// "ttyS10" as ("ttyS", 10, "ttyS10") so that ttyS2 comes before ttyS10.
auto sortKey(const std::string& name) {
  std::size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  const std::string number = name.substr(digits);
  // Leading zeros and overlong numbers fall back to plain text order within the same prefix.
  const std::size_t value =
      number.empty() || number.size() > 9 ? 0 : static_cast<std::size_t>(std::stoul(number));
  return std::make_tuple(name.substr(0, digits), value, name);
}

bool hasHardware(const fs::path& tty) {
  std::error_code ec;
  if (!fs::exists(tty / "device" / "driver", ec)) return false;
  std::ifstream type_file(tty / "type");
  if (!type_file) return true;  // not a serial_core port: USB and ACM adapters
  int type = 0;
  type_file >> type;
  return type_file && type != 0;
}

}  // namespace

error::Result<std::vector<std::string>> listSerialPortsUnder(const std::string& class_tty) {
  std::error_code ec;
  fs::directory_iterator entries(class_tty, ec);
  // A system without the class has no serial ports.
  if (ec == std::errc::no_such_file_or_directory) return std::vector<std::string>{};
  if (ec) return error::Error{kCannotEnumerate};
  std::vector<std::string> names;
  while (entries != fs::directory_iterator()) {
    if (hasHardware(entries->path())) names.push_back(entries->path().filename().string());
    entries.increment(ec);
    if (ec) return error::Error{kCannotEnumerate};
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return sortKey(a) < sortKey(b); });
  return names;
}

error::Result<std::vector<std::string>> ListPortNames() {
  return listSerialPortsUnder("/sys/class/tty");
}

}  // namespace device
