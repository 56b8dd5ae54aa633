#pragma once
// Finding the device's port: every serial port of the machine is asked for the sensor names in
// turn, and the first that answers with a list of them is the device's.

#include <chrono>
#include <string>

#include "device/serial_port.hpp"
#include "error/error.hpp"

namespace device {

// How long a probed port may stay silent before it counts as having no device.
inline constexpr std::chrono::milliseconds kProbeTimeout{500};
inline constexpr char kNoDeviceFound[] = "no device found";

// The name of the first port, in list order, that answers; the listing's error; or kNoDeviceFound.
error::Result<std::string> FindSerialPortName();
error::Result<std::string> findSerialPortName(const PortAccess& ports);

// Opens the port, asks it for the names, logs what it finds and closes it again.
bool serialPortResponsive(const PortAccess& ports, const std::string& name);

}  // namespace device
