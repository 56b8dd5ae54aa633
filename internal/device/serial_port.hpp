#pragma once
// An open serial port with its read time-out: reads wait in cycles and check after every empty
// cycle that the device is still there. Platform-free; the system calls sit behind PortIo.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/port_io.hpp"
#include "error/error.hpp"

namespace device {

// Every read fills at most this many bytes; the device's lines are no longer.
inline constexpr std::size_t kReadBufferSize = 1024;
// Without a time-out a read still wakes this often to check that the device is there.
inline constexpr std::chrono::milliseconds kUnlimitedCycleLength{1000};
// A time-out is split into cycles of at most about this length.
inline constexpr std::int64_t kMillisecondsPerCycle = 1000;

// How one read waits: up to `count` cycles of `length` each; no count means no end.
struct ReadCycles {
  std::chrono::milliseconds length{kUnlimitedCycleLength};
  std::optional<std::uint64_t> count;

  friend bool operator==(const ReadCycles&, const ReadCycles&) = default;
};

// No time-out gives endless cycles of 1000 ms; a time-out of ms milliseconds (fractions dropped)
// gives ms/1000 + 1 cycles of ms/cycles milliseconds each.
ReadCycles readCyclesFor(std::optional<std::chrono::nanoseconds> timeout);

// The clock that answer deadlines are read on; tests give a virtual one.
using PortClock = std::function<std::chrono::steady_clock::time_point()>;

class SerialPort {
 public:
  explicit SerialPort(
      std::unique_ptr<PortIo> io,
      PortClock clock = [] { return std::chrono::steady_clock::now(); });

  // Applies a read time-out (none: wait without end). Callers may ignore the result.
  error::Status SetReadTimeout(std::optional<std::chrono::nanoseconds> timeout);
  // At least one byte, or 0 bytes when the time-out ran out or `deadline` (on the port's clock)
  // has passed, or an error. A cycle that would run past the deadline is cut short to end there.
  // After every empty cycle the line settings are re-applied; when that fails the port is closed
  // and that error returned.
  error::Result<std::size_t> Read(
      std::span<char, kReadBufferSize> buffer,
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  // The port's clock: now.
  std::chrono::steady_clock::time_point Now() const { return clock_(); }
  error::Result<std::size_t> Write(std::string_view bytes);
  error::Status FlushInput();
  // Closing a closed port does nothing.
  void Close();
  bool IsOpen() const { return io_ != nullptr; }

 private:
  std::unique_ptr<PortIo> io_;  // null once closed
  PortClock clock_;
  ReadCycles cycles_;
};

// Opens a port the way every user of a port in this program does: the line settings and no
// read time-out. Fails with the open's error, or kPortInvalid when the time-out cannot be set.
error::Result<SerialPort> OpenSerialPort(const std::string& name);

// The two ways the engine and the search reach the machine's ports; tests put fakes here.
struct PortAccess {
  std::function<error::Result<SerialPort>(const std::string& name)> open;
  std::function<error::Result<std::vector<std::string>>()> list;
};

// The machine's own ports.
PortAccess SystemPorts();

}  // namespace device
