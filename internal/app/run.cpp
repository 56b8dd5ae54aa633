#include "app/run.hpp"

#include "app/read_and_parse_config.hpp"
#include "device/engine.hpp"
#include "device/port_search.hpp"
#include "feed/feed.hpp"
#include "linebatch/linebatch.hpp"
#include "logging/log.hpp"
#include "mqtt/start.hpp"
#include "platform/stop_request.hpp"
#include "routers/router.hpp"
#include "tasks/start.hpp"

namespace app {

error::Status Run(std::string_view config_file_name) {
  config::Config cfg = readAndParseConfig(config_file_name);
  // Before any other thread starts. A stop request says goodbye to the MQTT broker, if any, and
  // writes the request-log lines that serving threads still hold; then the process ends as the
  // request would have ended it.
  const error::Status hooked = platform::OnStopRequest([] {
    mqtt::StopPublishing();
    linebatch::FlushAll();
  });
  // Without it a stop only loses what is held, unless the broker is waiting for its goodbye.
  if (!hooked && cfg.Mqtt) logging::Fatalf("Failed to start MQTT publishing: %s", hooked.error());
  // Nothing at all without the Mqtt section.
  mqtt::StartPublishing(cfg);

  if (cfg.SerialPort.Name == "auto") {
    logging::Print("Going to scan available serial ports for device...");
    auto found = device::FindSerialPortName();
    if (!found) logging::Fatalf("Failed to determine serial port name: %s", found.error());
    cfg.SerialPort.Name = std::move(found).value();
  }

  // Before the engine starts, so that the consumers see its first answer.
  if (cfg.Live.Enabled) feed::Enable();

  // The engine runs for the rest of the process and ends it itself on a fatal failure.
  auto engine = tasks::Start([cfg](std::stop_token) { device::StartRequestEngine(cfg); });
  if (!engine) logging::Fatalf("Failed to start the request engine: %s", engine.error());
  engine->detach();

  error::Status served = routers::InitRouter(cfg);
  // A server that cannot listen or stops serving is a failure a service manager must see,
  // not a quiet exit with status 0.
  logging::Fatalf("Failed to listen and serve HTTP on %s: %s",
                  routers::ListenAddress(cfg.HttpServer),
                  served.ok() ? std::string("server stopped") : served.error().message);
}

}  // namespace app
