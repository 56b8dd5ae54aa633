#include "mqtt/start.hpp"

#include <boost/asio/ip/host_name.hpp>

#include <atomic>

#include "feed/feed.hpp"
#include "logging/log.hpp"
#include "mqtt/client_library.hpp"
#include "mqtt/publisher.hpp"
#include "mqtt/settings.hpp"

namespace mqtt {
namespace {

// How long a stop waits for "offline" to reach the broker: Windows gives a console's close
// handler 5 s in all.
constexpr std::chrono::seconds kStopWait{3};

// Set once by StartPublishing, before any other thread runs; read by the stop request's thread.
std::atomic<Publisher*> started{nullptr};

}  // namespace

void StartPublishing(const config::Config& cfg) {
  if (!cfg.Mqtt) return;
  boost::system::error_code ec;
  std::string host = boost::asio::ip::host_name(ec);
  if (ec || host.empty()) host = "host";
  auto settings = MakeSettings(*cfg.Mqtt, host);
  if (!settings) logging::Fatalf("Failed to use the Mqtt section: %s", settings.error());
  const auto lib = LoadClientLibrary();
  if (!lib) logging::Fatalf("Failed to use the Mqtt section: %s", lib.error());
  feed::Enable();
  Publisher& publisher = Publisher::Make(**lib, std::move(settings).value(), TAVRIX_VERSION);
  started.store(&publisher);
  const error::Status running = publisher.Start();
  if (!running) logging::Fatalf("Failed to start MQTT publishing: %s", running.error());
}

void StopPublishing() {
  if (Publisher* const publisher = started.load()) publisher->Stop(kStopWait);
}

}  // namespace mqtt
