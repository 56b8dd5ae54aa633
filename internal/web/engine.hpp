#pragma once
// The engine: the route table, its groups, the middleware chain, and the dispatch of one request.
// Built once at start and only read afterwards, so any number of connection tasks share it.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/context.hpp"
#include "web/message.hpp"

namespace web {

class Engine;

// Routes that share a base path.
class RouterGroup {
 public:
  RouterGroup(Engine& engine, std::string base) : engine_(engine), base_(std::move(base)) {}
  void GET(std::string_view relative_path, Handler handler);

 private:
  Engine& engine_;
  std::string base_;
};

// One request answered in memory: the bytes that went to the client, and those bytes read back.
struct RecordedAnswer {
  std::string wire;
  bool close = false;  // the connection would be closed after this answer
  int status = 0;      // from the status line; 0 when nothing was sent
  Headers headers;
  std::string body;
};

class Engine {
 public:
  // Appends a stage to every route's chain and to the no-route answer's chain.
  void Use(Middleware stage);
  void GET(std::string_view pattern, Handler handler);
  RouterGroup Group(std::string_view base) { return RouterGroup(*this, std::string(base)); }

  // Serves one request on `transport`: routing, redirect, the chain, the answer. Gives true when
  // the connection must be closed afterwards. Never throws.
  boost::asio::awaitable<bool> Serve(const Request& request, std::string_view remote_address,
                                     Transport& transport) const;

  // The same, without a socket: the answer is collected in memory, or the write fails with
  // `write_failure` when one is given.
  RecordedAnswer Handle(const Request& request, std::string_view remote_address,
                        std::optional<NetworkError> write_failure = std::nullopt) const;

 private:
  struct Route {
    std::string pattern;
    Handler handler;
  };

  const Handler* FindRoute(std::string_view path, Params& params) const;
  // True when a route takes the path with its trailing slash dropped, or with one added.
  bool RoutesOtherSlash(const std::string& path) const;

  std::vector<Middleware> middlewares_;
  std::vector<Route> routes_;
};

}  // namespace web
