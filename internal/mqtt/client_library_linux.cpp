#include <dlfcn.h>

#include <string>

#include "mqtt/client_library.hpp"

namespace mqtt {
namespace {

// The soname of libmosquitto's stable interface (1.x and 2.x alike): the one the headers match.
constexpr const char* kSoname = "libmosquitto.so.1";

template <class Function>
bool Find(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  return function != nullptr;
}

error::Result<const ClientLibrary*> Load() {
  // Never closed: the library's own thread and callbacks run until the process ends.
  void* const handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return error::Error{std::string("the MQTT client library cannot be loaded: ") +
                        (why ? why : kSoname)};
  }
  static ClientLibrary library;  // written here once, under the initialisation guard of `loaded`
  ClientLibrary& l = library;
  const char* missing = nullptr;
  auto find = [&](const char* name, auto& function) {
    if (!missing && !Find(handle, name, function)) missing = name;
  };
  find("mosquitto_lib_init", l.lib_init);
  find("mosquitto_new", l.make);
  find("mosquitto_int_option", l.int_option);
  find("mosquitto_username_pw_set", l.username_pw_set);
  find("mosquitto_will_set", l.will_set);
  find("mosquitto_connect_callback_set", l.connect_callback_set);
  find("mosquitto_disconnect_callback_set", l.disconnect_callback_set);
  find("mosquitto_publish_callback_set", l.publish_callback_set);
  find("mosquitto_connect", l.connect);
  find("mosquitto_disconnect", l.disconnect);
  find("mosquitto_loop_start", l.loop_start);
  find("mosquitto_loop_stop", l.loop_stop);
  find("mosquitto_publish", l.publish);
  find("mosquitto_strerror", l.strerror);
  find("mosquitto_connack_string", l.connack_string);
  if (missing) {
    dlclose(handle);
    return error::Error{std::string("the MQTT client library ") + kSoname +
                        " is too old: it lacks " + missing};
  }
  return &library;
}

}  // namespace

error::Result<const ClientLibrary*> LoadClientLibrary() {
  // Made once by whichever thread comes first (the language's guard), then only read.
  static const error::Result<const ClientLibrary*> loaded = Load();
  return loaded;
}

}  // namespace mqtt
