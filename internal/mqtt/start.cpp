#include "mqtt/start.hpp"

#include <boost/asio/ip/host_name.hpp>

#include "feed/feed.hpp"
#include "logging/log.hpp"
#include "mqtt/publisher.hpp"
#include "mqtt/settings.hpp"
#include "platform/stop_request.hpp"

namespace mqtt {
namespace {

// How long a stop waits for "offline" to reach the broker: Windows gives a console's close
// handler 5 s in all.
constexpr std::chrono::seconds kStopWait{3};

}  // namespace

void StartPublishing(const config::Config& cfg) {
  if (!cfg.Mqtt) return;
  boost::system::error_code ec;
  std::string host = boost::asio::ip::host_name(ec);
  if (ec || host.empty()) host = "host";
  auto settings = MakeSettings(*cfg.Mqtt, host);
  if (!settings) logging::Fatalf("Failed to use the Mqtt section: %s", settings.error());
  feed::Enable();
  Publisher& publisher = Publisher::Make(std::move(settings).value(), TAVRIX_VERSION);
  const error::Status hooked = platform::OnStopRequest([&publisher] { publisher.Stop(kStopWait); });
  if (!hooked) logging::Fatalf("Failed to start MQTT publishing: %s", hooked.error());
  const error::Status started = publisher.Start();
  if (!started) logging::Fatalf("Failed to start MQTT publishing: %s", started.error());
}

}  // namespace mqtt
