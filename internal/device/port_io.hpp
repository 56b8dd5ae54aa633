#pragma once
// The operating system's side of a serial port: one implementation per platform
// (serial_port_linux.cpp, serial_port_windows.cpp; port_list_*.cpp for the listing).
// Everything above it (read cycles, exchanges, engine, search) is platform-free.

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace device {

// The errors of an open that the callers show as they are.
inline constexpr char kPortBusy[] = "Serial port busy";
inline constexpr char kPortNotFound[] = "Serial port not found";
inline constexpr char kPortInvalid[] = "Invalid serial port";
// A read the system aborted: this text, ": " and the system's text.
inline constexpr char kPortClosed[] = "Port has been closed";
inline constexpr char kCannotEnumerate[] = "Could not enumerate serial ports";

// One open port as the system sees it. Owned and used by one task at a time.
class PortIo {
 public:
  virtual ~PortIo() = default;

  // How long one read cycle waits for the first byte.
  virtual error::Status SetCycleLength(std::chrono::milliseconds length) = 0;
  // Waits up to one cycle: the bytes waiting (at least one), 0 when the cycle passed without
  // a byte, or an error (the device gone, the read aborted, ...).
  virtual error::Result<std::size_t> ReadCycle(std::span<char> buffer) = 0;
  // Reads the line settings and writes them back unchanged; fails when the device is gone.
  virtual error::Status Reapply() = 0;
  // Sends all bytes; gives how many the system took.
  virtual error::Result<std::size_t> Write(std::span<const char> bytes) = 0;
  // Drops every byte received and not yet read.
  virtual error::Status FlushInput() = 0;
  // Releases the port; a second call does nothing.
  virtual void Close() = 0;
};

// Opens the named port for exclusive use and applies the fixed line settings (9600 8N1, no flow
// control, DTR and RTS on). Fails with kPortBusy, kPortNotFound, kPortInvalid or the system's text.
error::Result<std::unique_ptr<PortIo>> OpenPortIo(const std::string& name);

// The machine's serial port names, as OpenPortIo takes them, or kCannotEnumerate.
error::Result<std::vector<std::string>> ListPortNames();

}  // namespace device
