#include "mqtt/client_library.hpp"

namespace mqtt {

// Linked in statically (a build without TLS): there is nothing to load.
error::Result<const ClientLibrary*> LoadClientLibrary() {
  static const ClientLibrary library{
      &mosquitto_lib_init,
      &mosquitto_new,
      &mosquitto_int_option,
      &mosquitto_username_pw_set,
      &mosquitto_will_set,
      &mosquitto_connect_callback_set,
      &mosquitto_disconnect_callback_set,
      &mosquitto_publish_callback_set,
      &mosquitto_connect,
      &mosquitto_disconnect,
      &mosquitto_loop_start,
      &mosquitto_loop_stop,
      &mosquitto_publish,
      &mosquitto_strerror,
      &mosquitto_connack_string,
  };
  return &library;
}

}  // namespace mqtt
