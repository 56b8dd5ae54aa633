#pragma once
// The connection to the broker: one control thread of its own connects, publishes what the feed
// tells and reconnects after a back-off; libmosquitto's thread carries each connection's traffic.
// Nothing here is called by the request engine or the store.

#include <chrono>
#include <string>

#include "error/error.hpp"
#include "mqtt/client_library.hpp"
#include "mqtt/settings.hpp"

namespace mqtt {

class Publisher {
 public:
  // Made once at start and never destroyed: its threads may run until the process ends.
  static Publisher& Make(const ClientLibrary& lib, Settings settings, std::string version);

  // Subscribes to the feed and starts the control thread.
  error::Status Start();

  // Publishes "offline" when connected and disconnects cleanly; returns when done, or after
  // `limit` at most (a connect that hangs on an unreachable network is left to the process's end).
  void Stop(std::chrono::milliseconds limit);

 private:
  struct State;
  explicit Publisher(State* state) : state_(state) {}
  State* const state_;
};

}  // namespace mqtt
