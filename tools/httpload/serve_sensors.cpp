// Serves the sensor routes on 127.0.0.1:<port> with a store filled with <sensors> sensors of 20
// readings each, for load measurements (wrk, idle_clients). Linux only.
//   serve_sensors <port> <sensors>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/data_storage.hpp"
#include "routers/router.hpp"
#include "timefmt/time_point.hpp"
#include "web/server.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: serve_sensors <port> <sensors>\n");
    return 2;
  }
  const int sensors = std::atoi(argv[2]);
  {
    db::WriteHold store;
    for (int s = 0; s < sensors; ++s) {
      std::string name = std::to_string(s + 1);
      name.insert(name.begin(), 'T');
      store->PutFreshRing(name);
      for (int i = 0; i < 20; ++i) {
        models::Record r;
        r.ID = static_cast<std::uint64_t>(i);
        r.CreatedAt = timefmt::Now();
        r.Value = std::to_string(20 + s);
        r.Value += '.';
        r.Value += static_cast<char>('0' + i % 10);
        store->StoreReading(name, r);
      }
    }
  }
  const std::string address = std::string("127.0.0.1:") + argv[1];
  web::Engine engine;
  routers::SetUpEngine(engine, address);
  auto server = web::Server::Listen(engine, address);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().message.c_str());
    return 1;
  }
  const error::Status served = (*server)->Serve();
  std::fprintf(stderr, "%s\n", served.ok() ? "stopped" : served.error().message.c_str());
  return 1;
}
