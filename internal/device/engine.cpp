#include "device/engine.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "device/exchange.hpp"
#include "feed/feed.hpp"
#include "logging/log.hpp"
#include "monitoring/counters.hpp"

namespace device {
namespace {

template <class T>
error::Status statusOf(const error::Result<T>& result) {
  if (result) return {};
  return result.error();
}

// Logs the start and the end of a silence of the device once each, not once per request.
class SilenceLog {
 public:
  void Silent() {
    if (silent_) return;
    silent_ = true;
    monitoring::Device().SilenceBegan();
    logging::Printf("No response from the device within %v", kAnswerWait);
  }
  void Answered() {
    if (!silent_) return;
    silent_ = false;
    logging::Print("The device answers again");
  }

 private:
  bool silent_ = false;
};

// One exchange. A failed one is fatal; a silent device is logged once per outage and gives no
// answer, so the caller asks again at its next chance.
std::optional<std::string> exchange(SerialPort& port, std::string_view request,
                                    SilenceLog& silence) {
  auto answer = serialPortRequest(port, request, kAnswerWait);
  if (!answer && isNoResponse(answer.error())) {
    silence.Silent();
    monitoring::Device().Unanswered();
    feed::DeviceStateIs(feed::DeviceState::kSilent);
    return std::nullopt;
  }
  OnSerialPortRequestError(statusOf(answer));
  silence.Answered();
  monitoring::Device().Answered();
  feed::DeviceStateIs(feed::DeviceState::kAnswering);
  return std::move(answer).value();
}

void idleForever() {
  std::mutex mutex;
  std::condition_variable never_notified;
  std::unique_lock lock(mutex);
  never_notified.wait(lock, [] { return false; });
}

}  // namespace

void OnOpenSerialPortError(const error::Status& opened) {
  if (!opened) logging::Fatalf("Failed to open serial port: %s", opened.error());
}

void OnSerialPortRequestError(const error::Status& requested) {
  if (!requested) logging::Fatalf("Failed to request data from device: %s", requested.error());
}

EngineEnvironment SystemEngineEnvironment() {
  return EngineEnvironment{
      SystemPorts(),
      [](std::chrono::nanoseconds period) -> error::Result<std::unique_ptr<Ticker>> {
        auto ticker = PeriodicTicker::Start(period);
        if (!ticker) return ticker.error();
        return std::unique_ptr<Ticker>(std::move(ticker).value());
      },
      idleForever,
      putFreshRings,
      addSensorValuesToStorage,
  };
}

void StartRequestEngine(config::Config cfg) {
  runRequestEngine(cfg, SystemEngineEnvironment());
}

void runRequestEngine(const config::Config& cfg, const EngineEnvironment& env) {
  auto opened = env.ports.open(cfg.SerialPort.Name);
  OnOpenSerialPortError(statusOf(opened));
  SerialPort port = std::move(opened).value();

  // A device that stays silent, or trickles bytes without ending its line, must not hold the
  // engine for ever: each exchange has kAnswerWait from its request. The read cycles of this
  // time-out still check every second that the device is there.
  (void)port.SetReadTimeout(kAnswerWait);

  SilenceLog silence;
  std::optional<std::string> header;
  while (!header) header = exchange(port, kHeaderRequest, silence);
  const std::vector<std::string> names = parseResponse(*header);
  env.put_fresh_rings(names);

  const std::chrono::nanoseconds period = periodFor(cfg.SerialPort.RequestPeriodSecs);
  if (period == std::chrono::nanoseconds::zero()) {
    env.idle_forever();
    return;
  }
  auto started = env.start_ticker(period);
  if (!started) logging::Fatalf("Failed to start the polling timer: %s", started.error());
  const std::unique_ptr<Ticker> ticker = std::move(started).value();
  for (;;) {
    const timefmt::TimePoint fired_at = ticker->Wait();
    monitoring::Device().ValueRequestSent();
    if (const auto values = exchange(port, kValueRequest, silence)) {
      env.store_values(names, parseResponse(*values), fired_at);
    }
  }
}

}  // namespace device
