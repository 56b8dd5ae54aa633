// The device's answers: parseResponse on the raw bytes, then the whole request engine (header
// request, fresh rings, value polls) in virtual time against a fake device whose answers, their
// splitting into chunks and their timing come from the input.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/checks.hpp"
#include "device/engine.hpp"
#include "device/exchange.hpp"
#include "support/fake_port.hpp"

namespace {

using namespace device::testing;
using fuzzcheck::Require;

// Each input runs a few polls: enough to reach the silence and recovery paths, few enough
// that one run stays short.
constexpr int kMaxFirings = 6;
// The device is unplugged after this much virtual time, so a device that never answers the
// header request still ends the run (fatally, as it would end the program).
constexpr std::chrono::seconds kUnplugAfter{300};
// The longest delay of one piece of an answer: past the engine's 10 s wait for an answer.
constexpr std::int64_t kMaxChunkDelayMs = 15'000;

void CheckFields(const std::vector<std::string>& fields, std::string_view answer) {
  Require(!fields.empty(), "parseResponse gave no field", answer);
  Require(
      fields.size() == static_cast<std::size_t>(std::count(answer.begin(), answer.end(), ';')) + 1,
      "field count is not semicolons + 1", answer);
  constexpr std::string_view kBlanks = "\r\n\t ";
  for (const auto& field : fields) {
    Require(field.find_first_of(";,") == std::string::npos, "a field holds ';' or ','", field);
    if (field.empty()) continue;
    Require(kBlanks.find(field.front()) == std::string_view::npos &&
                kBlanks.find(field.back()) == std::string_view::npos,
            "a field is not trimmed", field);
  }
}

struct Stored {
  std::vector<std::string> names;
  std::vector<std::string> values;
  timefmt::TimePoint t;
};

void RunEngine(FuzzedDataProvider& input) {
  VirtualClock clock;
  FakeLine line(clock);
  line.gone_at = Nanos(kUnplugAfter);

  // Each request's answer: a few pieces with their delays, drawn from the input as it comes.
  line.device = [&input](std::string_view) {
    std::vector<Chunk> chunks;
    const int pieces = input.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < pieces; ++i) {
      const auto delay = std::chrono::milliseconds(
          input.ConsumeIntegralInRange<std::int64_t>(0, kMaxChunkDelayMs));
      chunks.push_back({delay, input.ConsumeRandomLengthString(1500)});
    }
    return chunks;
  };

  config::Config cfg;
  cfg.SerialPort.Name = "COM1";
  cfg.SerialPort.RequestPeriodSecs = input.ConsumeIntegralInRange<std::uint64_t>(1, 3);
  const int firings = input.ConsumeIntegralInRange<int>(1, kMaxFirings);

  std::vector<std::vector<std::string>> rings;
  std::vector<Stored> stored;
  device::EngineEnvironment env;
  env.ports.open = [&line](const std::string&) -> error::Result<device::SerialPort> {
    return OpenFake(line);
  };
  env.ports.list = [] { return std::vector<std::string>{}; };
  env.start_ticker = [&clock, firings](Nanos period) -> std::unique_ptr<device::Ticker> {
    return std::make_unique<FakeTicker>(clock, period, firings);
  };
  env.idle_forever = [] { Require(false, "period 0 cannot come from this input"); };
  env.put_fresh_rings = [&rings](const std::vector<std::string>& names) { rings.push_back(names); };
  env.store_values = [&stored](const std::vector<std::string>& names,
                               const std::vector<std::string>& values,
                               const timefmt::TimePoint& t) {
    stored.push_back({names, values, t});
  };

  LogCapture log;
  int exit_status = -1;
  try {
    device::runRequestEngine(cfg, env);
  } catch (const FakeTicker::Finished&) {
  } catch (const LogCapture::Exited& exited) {
    exit_status = exited.status;
  }

  Require(exit_status == -1 || exit_status == 1, "a fatal end with a status other than 1");
  if (exit_status == 1) {
    const auto entries = log.Entries();
    Require(!entries.empty() && entries.back().starts_with("Failed to "),
            "a fatal end without its log entry");
  }
  Require(rings.size() <= 1, "fresh rings put more than once");
  if (rings.empty()) {
    Require(stored.empty(), "values stored before the names were known");
    return;
  }
  for (const auto& name : rings.front()) {
    Require(name.size() <= device::kMaxLineLength, "a name longer than a line", name);
  }
  for (std::size_t i = 0; i < stored.size(); ++i) {
    Require(stored[i].names == rings.front(), "values stored under other names");
    std::size_t bytes = 0;
    for (const auto& value : stored[i].values) bytes += value.size();
    Require(bytes <= device::kMaxLineLength, "values longer than a line");
    if (i > 0) {
      const auto& a = stored[i - 1].t;
      const auto& b = stored[i].t;
      Require(a.seconds < b.seconds || (a.seconds == b.seconds && a.nanoseconds < b.nanoseconds),
              "tick times not increasing");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  CheckFields(device::parseResponse(raw), raw);

  FuzzedDataProvider input(data, size);
  RunEngine(input);
  return 0;
}
