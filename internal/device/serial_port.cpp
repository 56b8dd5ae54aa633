#include "device/serial_port.hpp"

#include <algorithm>
#include <utility>

namespace device {
namespace {

const error::Error kNotOpen{"serial port is not open"};

}  // namespace

ReadCycles readCyclesFor(std::optional<std::chrono::nanoseconds> timeout) {
  if (!timeout) return ReadCycles{kUnlimitedCycleLength, std::nullopt};
  const std::int64_t ms = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(*timeout).count());
  const std::int64_t count = ms / kMillisecondsPerCycle + 1;
  return ReadCycles{std::chrono::milliseconds(ms / count), static_cast<std::uint64_t>(count)};
}

SerialPort::SerialPort(std::unique_ptr<PortIo> io, PortClock clock)
    : io_(std::move(io)), clock_(std::move(clock)) {}

error::Status SerialPort::SetReadTimeout(std::optional<std::chrono::nanoseconds> timeout) {
  if (!io_) return kNotOpen;
  const ReadCycles cycles = readCyclesFor(timeout);
  if (auto applied = io_->SetCycleLength(cycles.length); !applied) return applied;
  cycles_ = cycles;
  return {};
}

error::Result<std::size_t> SerialPort::Read(
    std::span<char, kReadBufferSize> buffer,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (std::uint64_t cycle = 1;; ++cycle) {
    if (!io_) return kNotOpen;
    bool cut = false;
    if (deadline) {
      const auto left = *deadline - clock_();
      if (left <= left.zero()) return std::size_t{0};
      if (left < cycles_.length) {
        cut = io_->SetCycleLength(std::chrono::ceil<std::chrono::milliseconds>(left)).ok();
      }
    }
    auto got = io_->ReadCycle(buffer);
    if (cut) (void)io_->SetCycleLength(cycles_.length);
    if (!got || *got > 0) return got;
    if (cycles_.count && cycle >= *cycles_.count) return std::size_t{0};
    if (deadline && clock_() >= *deadline) return std::size_t{0};
    // A quiet line may be a device that has gone: the settings no longer apply then.
    if (auto still_there = io_->Reapply(); !still_there) {
      Close();
      return still_there.error();
    }
  }
}

error::Result<std::size_t> SerialPort::Write(std::string_view bytes) {
  if (!io_) return kNotOpen;
  return io_->Write(std::span<const char>(bytes.data(), bytes.size()));
}

error::Status SerialPort::FlushInput() {
  if (!io_) return kNotOpen;
  return io_->FlushInput();
}

void SerialPort::Close() {
  if (!io_) return;
  io_->Close();
  io_.reset();
}

error::Result<SerialPort> OpenSerialPort(const std::string& name) {
  auto io = OpenPortIo(name);
  if (!io) return io.error();
  SerialPort port(std::move(*io));
  if (!port.SetReadTimeout(std::nullopt)) {
    port.Close();
    return error::Error{kPortInvalid};
  }
  return port;
}

PortAccess SystemPorts() {
  return PortAccess{OpenSerialPort, ListPortNames};
}

}  // namespace device
