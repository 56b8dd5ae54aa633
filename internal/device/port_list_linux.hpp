#pragma once
// The serial-port listing of Linux, readable from any sysfs tree (tests give one of their own).

#include <string>
#include <vector>

#include "error/error.hpp"

namespace device {

// The ttys under `class_tty` (normally /sys/class/tty) that have a serial device behind them:
// those with a bound driver, except serial_core ports whose "type" is 0 (no UART found, as for
// the legacy ttyS ports that every PC kernel makes). Sorted by name, a trailing number by its
// value: ttyACM0, ttyS0, ttyS2, ttyS10, ttyUSB0.
error::Result<std::vector<std::string>> listSerialPortsUnder(const std::string& class_tty);

}  // namespace device
