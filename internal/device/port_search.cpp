#include "device/port_search.hpp"

#include "device/exchange.hpp"
#include "logging/log.hpp"

namespace device {

error::Result<std::string> FindSerialPortName() {
  return findSerialPortName(SystemPorts());
}

error::Result<std::string> findSerialPortName(const PortAccess& ports) {
  auto names = ports.list();
  if (!names) return names.error();
  for (const std::string& name : *names) {
    if (serialPortResponsive(ports, name)) return name;
    logging::Printf("No response from [%s]", name);
  }
  return error::Error{kNoDeviceFound};
}

bool serialPortResponsive(const PortAccess& ports, const std::string& name) {
  auto opened = ports.open(name);
  if (!opened) {
    logging::Printf("Failed to open [%s]: %s", name, opened.error());
    return false;
  }
  SerialPort& port = *opened;
  (void)port.SetReadTimeout(kProbeTimeout);
  auto answer = serialPortRequest(port, kHeaderRequest);
  port.Close();
  if (!answer) {
    logging::Printf("Failed to request [%s]: %s", name, answer.error());
    return false;
  }
  if (answer->empty() || parseResponse(*answer).size() < 2) return false;
  logging::Printf("[%s] found! Response is %s", name, *answer);
  return true;
}

}  // namespace device
