#include "monitoring/counters.hpp"

namespace monitoring {
namespace {

// Made while the program loads, before the entry runs: as close to the process's start as the
// program itself can tell.
const std::chrono::system_clock::time_point kProcessStart = std::chrono::system_clock::now();

}  // namespace

DeviceCounters& Device() {
  static DeviceCounters counters;  // bumped by the request engine, read by the monitoring answers
  return counters;
}

HttpCounters& Http() {
  static HttpCounters counters;  // bumped by every connection's task, read by the scrape
  return counters;
}

std::chrono::system_clock::time_point ProcessStart() {
  return kProcessStart;
}

}  // namespace monitoring
