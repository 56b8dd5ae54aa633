#pragma once
// MQTT publishing switched on by the configuration's Mqtt section.

#include "config/config.hpp"

namespace mqtt {

// Without the section, does nothing at all. With it: checks the section (a fatal entry when it is
// wrong), turns the feed on, starts the publisher, and has a stop request (Ctrl-C, SIGTERM,
// console close) publish "offline" and disconnect before the process ends as it would have.
// Call it before the request engine starts.
void StartPublishing(const config::Config& cfg);

}  // namespace mqtt
