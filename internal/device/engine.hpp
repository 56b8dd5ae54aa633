#pragma once
// The polling task: opens the configured port, learns the sensor names once, makes their rings in
// the store and then stores one set of values per polling period. The store's only writer.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "device/serial_port.hpp"
#include "device/ticker.hpp"
#include "error/error.hpp"
#include "timefmt/time_point.hpp"

namespace device {

// How long the engine waits for a whole answer line, from its request, before it counts the device
// as silent.
inline constexpr std::chrono::seconds kAnswerWait{10};

// Runs for the rest of the process in the calling task; every port or exchange failure is fatal.
void StartRequestEngine(config::Config cfg);

// Fatal "Failed to open serial port: %s" when `opened` holds an error.
void OnOpenSerialPortError(const error::Status& opened);
// Fatal "Failed to request data from device: %s" when `requested` holds an error.
void OnSerialPortRequestError(const error::Status& requested);

// Stores values[i] as the newest reading of names[i], all under one write hold, stamped `t`.
// A count that differs from the names' is logged and nothing is stored.
void addSensorValuesToStorage(const std::vector<std::string>& names,
                              const std::vector<std::string>& values, const timefmt::TimePoint& t);
// Puts a fresh ring under every name, in order, under one write hold.
void putFreshRings(const std::vector<std::string>& names);

// What the engine reaches outside itself; tests put fakes here.
struct EngineEnvironment {
  PortAccess ports;
  // Fails with the system's reason when the ticker's task cannot be made.
  std::function<error::Result<std::unique_ptr<Ticker>>(std::chrono::nanoseconds period)>
      start_ticker;
  // Period 0: the engine keeps its port and does nothing more.
  std::function<void()> idle_forever;
  std::function<void(const std::vector<std::string>& names)> put_fresh_rings;
  std::function<void(const std::vector<std::string>& names, const std::vector<std::string>& values,
                     const timefmt::TimePoint& t)>
      store_values;
};

EngineEnvironment SystemEngineEnvironment();

// StartRequestEngine with its environment given.
void runRequestEngine(const config::Config& cfg, const EngineEnvironment& env);

}  // namespace device
