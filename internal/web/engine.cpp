#include "web/engine.hpp"

#include "logging/log.hpp"
#include "web/redirect.hpp"
#include "web/route.hpp"
#include "web/url.hpp"

namespace web {
namespace {

constexpr std::string_view kNoRouteBody = "404 page not found";
constexpr std::string_view kSemicolonWarning =
    "http: the query holds a semicolon, which no longer separates query parameters; "
    "the pair that holds it is dropped";

void AnswerNoRoute(Context& c) {
  c.Status(404);
  c.SetHeader("Content-Type", "text/plain");
  c.Write(kNoRouteBody);
}

const Handler kNoRouteHandler = AnswerNoRoute;

// A target that cannot be parsed never reaches routing, as with any request the parser rejects.
Task AnswerBadTarget(Context& c) {
  c.Status(400);
  c.SetHeader("Content-Type", "text/plain; charset=utf-8");
  c.Write("400 Bad Request");
  c.SetMustClose();
  co_await c.Flush();
}

// Its own coroutine, not a branch of Engine::Serve: each context a coroutine holds is in its frame,
// and with one context Serve's frame stays small enough for the allocators' per-thread caches.
boost::asio::awaitable<bool> ServeBadTarget(const Request& request, std::string_view remote_address,
                                            Transport& transport) {
  Context c(request, {}, {}, remote_address, transport);
  try {
    co_await AnswerBadTarget(c);
  } catch (...) {
  }
  co_return true;
}

bool IsValidPattern(std::string_view pattern) {
  if (pattern.empty() || pattern.front() != '/') return false;
  const auto star = pattern.find('*');
  return star == std::string_view::npos ||
         (pattern[star - 1] == '/' && pattern.find('/', star) == std::string_view::npos);
}

}  // namespace

void RouterGroup::GET(std::string_view relative_path, Handler handler) {
  engine_.GET(JoinPaths(base_, relative_path), std::move(handler));
}

void Engine::Use(Middleware stage) {
  middlewares_.push_back(std::move(stage));
}

void Engine::GET(std::string_view pattern, Handler handler) {
  if (!IsValidPattern(pattern)) logging::Fatalf("web: invalid route pattern %s", pattern);
  routes_.push_back(Route{std::string(pattern), std::move(handler)});
}

const Handler* Engine::FindRoute(std::string_view path, Params& params) const {
  // A literal route wins over a pattern that would also take the path.
  for (const Route& route : routes_)
    if (route.pattern == path && route.pattern.find_first_of(":*") == std::string::npos)
      return &route.handler;
  for (const Route& route : routes_)
    if (MatchPattern(route.pattern, path, params)) return &route.handler;
  return nullptr;
}

bool Engine::RoutesOtherSlash(const std::string& path) const {
  if (path == "/") return false;
  std::string other = path;
  if (other.back() == '/') {
    other.pop_back();
  } else {
    other += '/';
  }
  Params unused;
  return FindRoute(other, unused) != nullptr;
}

boost::asio::awaitable<bool> Engine::Serve(const Request& request, std::string_view remote_address,
                                           Transport& transport) const {
  auto target = ParseTarget(request.target);
  if (!target) co_return co_await ServeBadTarget(request, remote_address, transport);
  if (target->raw_query.find(';') != std::string::npos) logging::Print(kSemicolonWarning);

  Context c(request, std::move(target->path), std::move(target->raw_query), remote_address,
            transport);
  bool failed = false;
  const Handler* handler = nullptr;
  if (request.method == "GET") {
    Params params;
    handler = FindRoute(c.Path(), params);
    c.SetParams(std::move(params));
    if (handler == nullptr && RoutesOtherSlash(c.Path())) {
      // A redirect runs no chain, so it leaves no request log line.
      WriteRedirect(TrailingSlashLocation(request, c.Path(), c.RawQuery()), c.Resp());
      try {
        co_await c.Flush();
      } catch (...) {
        failed = true;
      }
      co_return failed || c.MustClose();
    }
  }
  c.SetChain(&middlewares_, handler != nullptr ? handler : &kNoRouteHandler);
  try {
    // The chain runs here, not in a Next of its own: a coroutine less per request.
    while (const Middleware* stage = c.TakeStage()) co_await (*stage)(c);
    c.TryNextAtOnce();
    // A chain without a failure guard leaves the writing to us.
    if (!c.Written()) co_await c.Flush();
  } catch (...) {
    failed = true;
  }
  co_return failed || c.MustClose();
}

}  // namespace web
