#pragma once
// Test doubles for the port layer in virtual time: nothing really waits; every wait moves the
// virtual clock, so timing cases run at once and the same way every time.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/port_io.hpp"
#include "device/serial_port.hpp"
#include "device/ticker.hpp"
#include "timefmt/time_point.hpp"

namespace device::testing {

using namespace std::chrono_literals;
using Nanos = std::chrono::nanoseconds;

class VirtualClock {
 public:
  Nanos Now() const { return now_; }
  void AdvanceTo(Nanos t) {
    if (t > now_) now_ = t;
  }
  // The wall-clock time point at virtual time `at`.
  static timefmt::TimePoint Wall(Nanos at);

 private:
  Nanos now_{0};
};

// A piece of an answer: its bytes arrive `after` the request was written.
struct Chunk {
  Nanos after;
  std::string bytes;
};

// The device end of a fake line and what the port layer did to it.
struct FakeLine {
  explicit FakeLine(VirtualClock& c) : clock(c) {}

  VirtualClock& clock;
  // The device: its answer to each request written.
  std::function<std::vector<Chunk>(std::string_view request)> device;
  // From this moment the device is gone: re-applying the settings fails with kGoneText.
  std::optional<Nanos> gone_at;
  // A read waiting at this moment fails with this error.
  std::optional<std::pair<Nanos, error::Error>> read_error;
  std::optional<error::Error> write_error;
  std::optional<error::Error> flush_error;

  // Bytes on their way to the port, by arrival time.
  std::deque<std::pair<Nanos, std::string>> input;
  void Arrive(Nanos at, std::string bytes);

  // What happened.
  std::vector<std::pair<Nanos, std::string>> writes;
  std::vector<std::chrono::milliseconds> cycle_lengths;
  int flushes = 0;
  int reapplies = 0;
  int closes = 0;
};

inline constexpr char kGoneText[] = "A device attached to the system is not functioning.";

class FakePortIo final : public PortIo {
 public:
  explicit FakePortIo(FakeLine& line) : line_(line) {}
  error::Status SetCycleLength(std::chrono::milliseconds length) override;
  error::Result<std::size_t> ReadCycle(std::span<char> buffer) override;
  error::Status Reapply() override;
  error::Result<std::size_t> Write(std::span<const char> bytes) override;
  error::Status FlushInput() override;
  void Close() override;

 private:
  FakeLine& line_;
  std::chrono::milliseconds cycle_{1000};
  bool closed_ = false;
};

// An open port on the line, with no read time-out, as OpenSerialPort gives it.
SerialPort OpenFake(FakeLine& line);

// The 1-slot ticker in virtual time: firings at start + k * period; waiting for one moves the
// clock to it; of the firings that passed while nobody waited, the first is kept, the rest dropped.
class FakeTicker final : public Ticker {
 public:
  struct Finished {};  // thrown by the Wait after the last firing a test wants

  FakeTicker(VirtualClock& clock, Nanos period, int firings)
      : clock_(clock), start_(clock.Now()), period_(period), firings_left_(firings) {}
  timefmt::TimePoint Wait() override;

 private:
  VirtualClock& clock_;
  Nanos start_;
  Nanos period_;
  int firings_left_;
  long long taken_ = 0;  // firings up to this index are taken or dropped
};

}  // namespace device::testing

namespace device::testing {

// Collects log entries without their time stamp and turns the process exit into an exception,
// for as long as it lives.
class LogCapture {
 public:
  struct Exited {
    int status;
  };

  LogCapture();
  ~LogCapture();
  std::vector<std::string> Entries() const;

 private:
  std::shared_ptr<std::vector<std::string>> entries_;
  std::shared_ptr<std::mutex> mutex_;
};

}  // namespace device::testing
