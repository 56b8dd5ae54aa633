#pragma once
// The MQTT client library's functions that the publisher calls. On Linux the library is loaded
// only when publishing is configured, so that a service without MQTT maps neither it nor the TLS
// libraries it brings (about 2 MiB resident and half the start time); on Windows it is linked in.

#include <mosquitto.h>

#include "error/error.hpp"

namespace mqtt {

struct ClientLibrary {
  decltype(&mosquitto_lib_init) lib_init;
  decltype(&mosquitto_new) make;
  decltype(&mosquitto_int_option) int_option;
  decltype(&mosquitto_username_pw_set) username_pw_set;
  decltype(&mosquitto_will_set) will_set;
  decltype(&mosquitto_connect_callback_set) connect_callback_set;
  decltype(&mosquitto_disconnect_callback_set) disconnect_callback_set;
  decltype(&mosquitto_publish_callback_set) publish_callback_set;
  decltype(&mosquitto_connect) connect;
  decltype(&mosquitto_disconnect) disconnect;
  decltype(&mosquitto_loop_start) loop_start;
  decltype(&mosquitto_loop_stop) loop_stop;
  decltype(&mosquitto_publish) publish;
  decltype(&mosquitto_strerror) strerror;
  decltype(&mosquitto_connack_string) connack_string;
};

// The library's functions, loaded on the first call; every later call gives the same answer. The
// table stays valid until the process ends. An Error names what could not be loaded.
error::Result<const ClientLibrary*> LoadClientLibrary();

}  // namespace mqtt
