#include "support/fake_port.hpp"

#include <algorithm>
#include <memory>

namespace device::testing {

timefmt::TimePoint VirtualClock::Wall(Nanos at) {
  constexpr std::int64_t kBaseSeconds = 1'700'000'000;
  timefmt::TimePoint t;
  t.seconds = kBaseSeconds + std::chrono::duration_cast<std::chrono::seconds>(at).count();
  t.nanoseconds = static_cast<std::int32_t>((at % 1s).count());
  t.offset_seconds = 3600;
  return t;
}

void FakeLine::Arrive(Nanos at, std::string bytes) {
  auto place = std::upper_bound(input.begin(), input.end(), at,
                                [](Nanos t, const auto& item) { return t < item.first; });
  input.insert(place, {at, std::move(bytes)});
}

error::Status FakePortIo::SetCycleLength(std::chrono::milliseconds length) {
  cycle_ = length;
  line_.cycle_lengths.push_back(length);
  return {};
}

error::Result<std::size_t> FakePortIo::ReadCycle(std::span<char> buffer) {
  if (closed_) return error::Error{"read on a closed fake port"};
  VirtualClock& clock = line_.clock;
  const Nanos deadline = clock.Now() + cycle_;
  Nanos wake = deadline;
  if (!line_.input.empty()) wake = std::min(wake, std::max(clock.Now(), line_.input.front().first));
  const bool fails = line_.read_error && line_.read_error->first <= wake;
  if (fails) {
    clock.AdvanceTo(line_.read_error->first);
    return line_.read_error->second;
  }
  clock.AdvanceTo(wake);
  // Everything that has arrived by now, as a real port hands it over.
  std::size_t got = 0;
  while (!line_.input.empty() && line_.input.front().first <= clock.Now() && got < buffer.size()) {
    std::string& bytes = line_.input.front().second;
    const std::size_t n = std::min(bytes.size(), buffer.size() - got);
    std::copy_n(bytes.begin(), n, buffer.begin() + static_cast<std::ptrdiff_t>(got));
    got += n;
    bytes.erase(0, n);
    if (bytes.empty()) line_.input.pop_front();
  }
  return got;
}

error::Status FakePortIo::Reapply() {
  ++line_.reapplies;
  if (line_.gone_at && line_.clock.Now() >= *line_.gone_at) return error::Error{kGoneText};
  return {};
}

error::Result<std::size_t> FakePortIo::Write(std::span<const char> bytes) {
  if (line_.write_error) return *line_.write_error;
  const std::string request(bytes.begin(), bytes.end());
  const Nanos now = line_.clock.Now();
  line_.writes.emplace_back(now, request);
  if (line_.device) {
    for (Chunk& chunk : line_.device(request))
      line_.Arrive(now + chunk.after, std::move(chunk.bytes));
  }
  return bytes.size();
}

error::Status FakePortIo::FlushInput() {
  if (line_.flush_error) return *line_.flush_error;
  ++line_.flushes;
  const Nanos now = line_.clock.Now();
  std::erase_if(line_.input, [now](const auto& item) { return item.first <= now; });
  return {};
}

void FakePortIo::Close() {
  if (closed_) return;
  closed_ = true;
  ++line_.closes;
}

SerialPort OpenFake(FakeLine& line) {
  SerialPort port(std::make_unique<FakePortIo>(line), [&clock = line.clock] {
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(clock.Now()));
  });
  (void)port.SetReadTimeout(std::nullopt);
  return port;
}

timefmt::TimePoint FakeTicker::Wait() {
  if (firings_left_-- <= 0) throw Finished{};
  const long long next = taken_ + 1;
  const Nanos due = start_ + period_ * next;
  if (due > clock_.Now()) clock_.AdvanceTo(due);
  // The first firing not taken waited in the slot; those after it found the slot full.
  taken_ = (clock_.Now() - start_) / period_;
  return VirtualClock::Wall(due);
}

}  // namespace device::testing

#include "logging/log.hpp"

namespace device::testing {

// "YYYY/MM/DD HH:MM:SS " in front of every entry.
constexpr std::size_t kStampLength = 20;

LogCapture::LogCapture()
    : entries_(std::make_shared<std::vector<std::string>>()),
      mutex_(std::make_shared<std::mutex>()) {
  logging::SetSinkForTesting([entries = entries_, mutex = mutex_](std::string_view entry) {
    std::string message(entry.substr(std::min(kStampLength, entry.size())));
    if (!message.empty() && message.back() == '\n') message.pop_back();
    std::lock_guard lock(*mutex);
    entries->push_back(std::move(message));
  });
  logging::SetExitForTesting([](int status) { throw Exited{status}; });
}

LogCapture::~LogCapture() {
  logging::SetSinkForTesting(nullptr);
  logging::SetExitForTesting(nullptr);
}

std::vector<std::string> LogCapture::Entries() const {
  std::lock_guard lock(*mutex_);
  return *entries_;
}

}  // namespace device::testing
