#pragma once
// MQTT publishing switched on by the configuration's Mqtt section.

#include "config/config.hpp"

namespace mqtt {

// Without the section, does nothing at all. With it: checks the section (a fatal entry when it is
// wrong), turns the feed on and starts the publisher. Call it before the request engine starts.
void StartPublishing(const config::Config& cfg);

// For a stop request (Ctrl-C, SIGTERM, console close): publishes "offline" and disconnects, within
// a few seconds, when publishing was started; else does nothing.
void StopPublishing();

}  // namespace mqtt
