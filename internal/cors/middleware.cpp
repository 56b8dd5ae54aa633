#include "cors/middleware.hpp"

#include <algorithm>
#include <memory>

#include "cors/origin.hpp"

namespace cors {
namespace {

constexpr std::string_view kSegmentMark = "/:";

web::Task Run(std::shared_ptr<const Policy> policy, web::Context& c) {
  const std::string_view origin = c.Req().headers.Get("Origin");
  const bool applies = IsAllowed(policy->allow_origins, origin) && Covers(*policy, c.Path());
  if (!applies) {
    co_await c.Next();
    co_return;
  }
  const std::string_view method = c.Req().method;
  const bool any = std::find(policy->allow_origins.begin(), policy->allow_origins.end(),
                             kAnyOrigin) != policy->allow_origins.end();
  const std::string_view allow = any ? kAnyOrigin : origin;
  if (method == "OPTIONS" && c.Req().headers.Get("Access-Control-Request-Method") == "GET") {
    c.Status(204);
    c.SetHeader("Access-Control-Allow-Origin", allow);
    c.SetHeader("Access-Control-Allow-Methods", "GET");
    c.SetHeader("Access-Control-Allow-Headers", kAllowedHeaders);
    c.SetHeader("Access-Control-Max-Age", kMaxAgeSeconds);
    c.SetHeader("Vary", "Origin");
    c.Abort();
    co_return;
  }
  if (method == "GET") {
    // Set before the handler runs: a stream's head goes out as soon as it does.
    c.SetHeader("Access-Control-Allow-Origin", allow);
    c.SetHeader("Vary", "Origin");
  }
  co_await c.Next();
}

}  // namespace

bool Covers(const Policy& policy, std::string_view path) {
  for (const std::string& p : policy.paths) {
    if (p == path) return true;
    if (p.size() >= kSegmentMark.size() && p.ends_with(kSegmentMark)) {
      const std::string_view base = std::string_view(p).substr(0, p.size() - 1);  // keeps "/"
      if (path.starts_with(base) && path.size() > base.size() &&
          path.find('/', base.size()) == std::string_view::npos)
        return true;
    }
  }
  return false;
}

web::Middleware Stage(Policy policy) {
  auto shared = std::make_shared<const Policy>(std::move(policy));
  return [shared](web::Context& c) { return Run(shared, c); };
}

}  // namespace cors
