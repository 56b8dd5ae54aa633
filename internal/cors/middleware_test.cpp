#include "cors/middleware.hpp"

#include <gtest/gtest.h>

#include "web/engine.hpp"
#include "web/failure_guard.hpp"

namespace cors {
namespace {

const std::vector<std::string> kPaths{"/sensors", "/sensors/:", "/live/events"};

web::RecordedAnswer Ask(const std::vector<std::string>& origins, std::string method,
                        std::string target, web::Headers headers) {
  web::Engine engine;
  engine.Use(web::FailureGuard({[](std::string_view) {}}));
  engine.Use(Stage(Policy{origins, kPaths}));
  const auto answer = [](web::Context& c) {
    c.SetHeader("Content-Type", "application/json");
    c.Write("{}");
  };
  engine.GET("/sensors", answer);
  engine.GET("/sensors/:name", answer);
  engine.GET("/other", answer);
  web::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.headers = std::move(headers);
  return engine.Handle(r, "127.0.0.1:40000");
}

web::Headers With(std::vector<std::pair<std::string, std::string>> fields) {
  web::Headers h;
  for (const auto& [n, v] : fields) h.Add(n, v);
  return h;
}

TEST(CorsStage, CoversTheListedPathsAndOneSegmentUnderAColon) {
  const Policy p{{"*"}, kPaths};
  const std::pair<std::string_view, bool> cases[] = {
      {"/sensors", true},   {"/sensors/T1", true},  {"/sensors/", false}, {"/sensors/a/b", false},
      {"/sensorsX", false}, {"/live/events", true}, {"/live/", false},    {"/other", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(Covers(p, path), want) << path;
}

TEST(CorsStage, AllowedOriginsGetTheHeadersOthersTodaysAnswer) {
  const std::vector<std::string> listed{"https://dash.example"};
  const std::vector<std::string> any{"*"};
  struct Case {
    std::string name;
    const std::vector<std::string>& origins;
    std::string target;
    std::string origin;
    std::string want_allow;  // empty: no CORS fields at all
  };
  const Case cases[] = {
      {"listed origin", listed, "/sensors", "https://dash.example", "https://dash.example"},
      {"one sensor", listed, "/sensors/T1?limit=2", "https://dash.example", "https://dash.example"},
      {"star answers star", any, "/sensors", "https://x.example", "*"},
      {"other origin", listed, "/sensors", "https://evil.example", ""},
      {"no origin", any, "/sensors", "", ""},
      {"path not covered", any, "/other", "https://x.example", ""},
  };
  for (const Case& c : cases) {
    const web::Headers headers = c.origin.empty() ? web::Headers{} : With({{"Origin", c.origin}});
    const auto a = Ask(c.origins, "GET", c.target, headers);
    EXPECT_EQ(a.status, 200) << c.name;
    EXPECT_EQ(a.body, "{}") << c.name;
    EXPECT_EQ(a.headers.Get("Access-Control-Allow-Origin"), c.want_allow) << c.name;
    EXPECT_EQ(a.headers.Get("Vary"), c.want_allow.empty() ? "" : "Origin") << c.name;
  }
}

TEST(CorsStage, PreflightFromAnAllowedOriginGets204) {
  const auto a = Ask({"https://dash.example"}, "OPTIONS", "/live/events",
                     With({{"Origin", "https://dash.example"},
                           {"Access-Control-Request-Method", "GET"},
                           {"Access-Control-Request-Headers", "last-event-id"}}));
  EXPECT_EQ(a.status, 204);
  EXPECT_EQ(a.headers.Get("Access-Control-Allow-Origin"), "https://dash.example");
  EXPECT_EQ(a.headers.Get("Access-Control-Allow-Methods"), "GET");
  EXPECT_EQ(a.headers.Get("Access-Control-Allow-Headers"), "Last-Event-ID, Cache-Control");
  EXPECT_EQ(a.headers.Get("Access-Control-Max-Age"), "600");
  EXPECT_EQ(a.body, "");
}

TEST(CorsStage, OtherPreflightsGetTodaysAnswerToOptions) {
  const std::vector<std::string> listed{"https://dash.example"};
  struct Case {
    std::string name;
    std::string target;
    web::Headers headers;
  };
  const Case cases[] = {
      {"other origin", "/sensors",
       With({{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "GET"}})},
      {"method not GET", "/sensors",
       With({{"Origin", "https://dash.example"}, {"Access-Control-Request-Method", "POST"}})},
      {"no requested method", "/sensors", With({{"Origin", "https://dash.example"}})},
      {"path not covered", "/other",
       With({{"Origin", "https://dash.example"}, {"Access-Control-Request-Method", "GET"}})},
  };
  for (const Case& c : cases) {
    const auto a = Ask(listed, "OPTIONS", c.target, c.headers);
    EXPECT_EQ(a.status, 404) << c.name;
    EXPECT_EQ(a.body, "404 page not found") << c.name;
    EXPECT_FALSE(a.headers.Has("Access-Control-Allow-Origin")) << c.name;
  }
}

}  // namespace
}  // namespace cors
