/*
 * Sends whole requests through an engine in memory and checks the answer together with what the
 * request left behind. The fixture's callbacks collect three separate trails: request log lines,
 * failure reports and entries of the logging package. Handle runs routing, the middleware and the
 * write, so a test can follow one request from its target to the bytes on the wire, or make the
 * write fail by passing a NetworkError.
 */
#include "web/engine.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "logging/log.hpp"
#include "web/failure_guard.hpp"
#include "web/request_log.hpp"

namespace web {
namespace {

// Leaves version and keep_alive at their defaults; a test that needs others sets them on the
// result.
Request MakeRequest(std::string method, std::string target,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  for (const auto& [n, v] : headers) r.headers.Add(n, v);
  return r;
}

// An engine set up like the program's: request log, failure guard, and routes shaped like ours.
class EngineTest : public ::testing::Test {
 protected:
  // Stages run in the order they are added, so the request log wraps the failure guard and its
  // line shows the status the guard settled on.
  void SetUp() override {
    logging::SetSinkForTesting([this](std::string_view e) { log_entries_.emplace_back(e); });
    engine_.Use(RequestLog({false, [this](std::string_view l) { log_lines_.emplace_back(l); }}));
    engine_.Use(FailureGuard({[this](std::string_view r) { reports_.emplace_back(r); }}));
    auto group = engine_.Group("/sensors");
    group.GET("", [](Context& c) { c.Write("all"); });
    group.GET("/:name", [](Context& c) { c.Write("one:" + std::string(c.Param("name"))); });
    engine_.GET("/swagger/*any", [](Context& c) { c.Write("any:" + std::string(c.Param("any"))); });
    // Sets a header and writes part of a body before it throws, to show which of the two survives
    // in the 500 answer.
    engine_.GET("/boom", [](Context& c) {
      c.SetHeader("Content-Type", "application/json; charset=utf-8");
      c.Write("partial");
      throw std::runtime_error("year outside 0..9999");
    });
    engine_.GET("/throws-int", [](Context&) { throw 42; });
    engine_.GET("/status-only", [](Context& c) { c.Status(204); });
  }
  // The sink captures this fixture, so it has to be removed before the fixture is destroyed.
  void TearDown() override { logging::SetSinkForTesting(nullptr); }

  // The fixed peer address matters: the log line tests look for 127.0.0.1.
  RecordedAnswer Get(std::string target,
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
    return engine_.Handle(MakeRequest("GET", std::move(target), std::move(headers)),
                          "127.0.0.1:40000");
  }

  Engine engine_;
  std::vector<std::string> log_lines_;
  std::vector<std::string> reports_;
  // Holds the semicolon warning, for one; request log lines go to log_lines_ instead.
  std::vector<std::string> log_entries_;
};

// Escapes are decoded before matching, so "/sensors/%20T1" gives the name " T1", space included.
// The "*any" parameter keeps its leading slash: "/swagger/" gives "/", not an empty value. The
// query takes no part in the match.
TEST_F(EngineTest, RoutesOnTheDecodedPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"/sensors", "all"},           {"/sensors?limit=5", "all"},
      {"/sensors/T1", "one:T1"},     {"/sensors/T%201", "one:T 1"},
      {"/sensors/%20T1", "one: T1"}, {"/sensors/%20%20", "one:  "},
      {"/swagger/", "any:/"},        {"/swagger/a/b.css?v=1", "any:/a/b.css"},
  };
  for (const auto& [target, body] : cases) {
    const auto a = Get(target);
    EXPECT_EQ(a.status, 200) << target;
    EXPECT_EQ(a.body, body) << target;
    EXPECT_FALSE(a.close) << target;
  }
  EXPECT_EQ(log_lines_.size(), std::size(cases));
  EXPECT_TRUE(reports_.empty());
}

// Each line names its own client, while one client's connections (same address, other ports)
// follow one another and a client of another address comes between them.
TEST_F(EngineTest, LogLinesNameEachRequestsClient) {
  // The last two rows are the odd ones: a host that is no IP address leaves the column blank,
  // while a malformed port does not hide a good address.
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1:40000", "127.0.0.1"}, {"127.0.0.1:40001", "127.0.0.1"},
      {"10.0.0.2:40001", "10.0.0.2"},   {"[::1]:40001", "::1"},
      {"[::2]:40001", "::2"},           {"127.0.0.1:40001", "127.0.0.1"},
      {"localhost:40001", ""},          {"10.0.0.2:4x", "10.0.0.2"},
  };
  for (const auto& [remote, ip] : cases) {
    // Cleared for each request, so that entry 0 is this request's own line.
    log_lines_.clear();
    engine_.Handle(MakeRequest("GET", "/sensors"), remote);
    ASSERT_EQ(log_lines_.size(), 1u) << remote;
    const std::string column = std::string(15 - std::min<std::size_t>(ip.size(), 15), ' ') + ip;
    EXPECT_NE(log_lines_[0].find("| " + column + " | GET"), std::string::npos)
        << remote << ": " << log_lines_[0];
  }
}

TEST_F(EngineTest, NoRouteAnswerIs404PlainTextForEveryOtherRequest) {
  // "/sensors/a%2Fb" decodes to "/sensors/a/b", one segment too many for ":name". "/sensors//"
  // without its last slash is "/sensors/", which no route takes either, so it gets no redirect.
  // "POST /sensors/" would redirect if it were a GET, and "get" fails because the method is
  // compared with case.
  const std::pair<std::string, std::string> cases[] = {
      {"GET", "/"},
      {"GET", "/sensor"},
      {"GET", "/sensors/a/b"},
      {"GET", "/sensors/a%2Fb"},
      {"GET", "/sensors//"},
      {"POST", "/sensors"},
      {"PUT", "/sensors"},
      {"DELETE", "/sensors"},
      {"POST", "/sensors/"},
      {"OPTIONS", "/sensors"},
      {"get", "/sensors"},
  };
  for (const auto& [method, target] : cases) {
    const auto a = engine_.Handle(MakeRequest(method, target), "127.0.0.1:1");
    EXPECT_EQ(a.status, 404) << method << " " << target;
    EXPECT_EQ(a.headers.Get("Content-Type"), "text/plain") << method << " " << target;
    EXPECT_EQ(a.body, "404 page not found") << method << " " << target;
    EXPECT_EQ(a.headers.Get("Content-Length"), "18");
  }
  ASSERT_EQ(log_lines_.size(), std::size(cases));
  // Entry 5 is the first POST row; inserting a row before it shifts this index.
  EXPECT_NE(log_lines_[5].find("| 404 |"), std::string::npos) << log_lines_[5];
  EXPECT_NE(log_lines_[5].find("| POST     \"/sensors\"\n"), std::string::npos) << log_lines_[5];
}

TEST_F(EngineTest, HeadGetsTheNoRouteAnswerWithoutBody) {
  const auto a = engine_.Handle(MakeRequest("HEAD", "/sensors"), "127.0.0.1:1");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "");
  // The length still tells the size of the body a GET would have received: "404 page not found"
  // has 18 characters.
  EXPECT_EQ(a.headers.Get("Content-Length"), "18");
  ASSERT_EQ(log_lines_.size(), 1u);
  EXPECT_NE(log_lines_[0].find("| HEAD     \"/sensors\"\n"), std::string::npos);
}

TEST_F(EngineTest, TrailingSlashRedirectsWithQueryAndWritesNoLogLine) {
  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string location;
  };
  // The forwarded prefix is normalized before it is put in front: it gets exactly one leading
  // slash, loses trailing ones and has its dot segments resolved, so "//a/./b/../c//" becomes
  // "/a/c". Backslashes leave percent-encoded. "%3F" in a path must stay escaped, since a bare "?"
  // would start the query.
  const Case cases[] = {
      {"/sensors/", {}, "/sensors"},
      {"/sensors/T1/?limit=5", {}, "/sensors/T1?limit=5"},
      {"/swagger", {}, "/swagger/"},
      {"/swagger?x=1", {}, "/swagger/?x=1"},
      {"/sensors/", {{"X-Forwarded-Prefix", "/api"}}, "/api/sensors"},
      {"/sensors/", {{"X-Forwarded-Prefix", "api/"}}, "/api/sensors"},
      {"/sensors/", {{"X-Forwarded-Prefix", "//a/./b/../c//"}}, "/a/c/sensors"},
      {"/sensors/", {{"X-Forwarded-Prefix", ""}}, "/sensors"},
      {"/swagger", {{"X-Forwarded-Prefix", "/api/"}}, "/api/swagger/"},
      {"/sensors/", {{"X-Forwarded-Prefix", "\\\\evil.example"}}, "/%5C%5Cevil.example/sensors"},
      {"/sensors/T%201/", {}, "/sensors/T%201"},
      {"/sensors/caf%C3%A9/", {}, "/sensors/caf%C3%A9"},
      {"/sensors/a%3Fb/", {}, "/sensors/a%3Fb"},
      {"/sensors/?a=\xC3\xA9", {}, "/sensors?a=%C3%A9"},
  };
  for (const auto& c : cases) {
    const auto a = Get(c.target, c.headers);
    EXPECT_EQ(a.status, 301) << c.target;
    EXPECT_EQ(a.headers.Get("Location"), c.location) << c.target;
    EXPECT_EQ(a.headers.Get("Content-Type"), "text/html; charset=utf-8");
  }
  EXPECT_TRUE(log_lines_.empty());
}

TEST_F(EngineTest, RedirectBodyIsAnAnchorWithTheEscapedLocation) {
  EXPECT_EQ(Get("/sensors/").body, "<a href=\"/sensors\">Moved Permanently</a>.\n\n");
  // The ampersand and the quote are escaped for HTML in the body, though not in the Location
  // header.
  EXPECT_EQ(Get("/sensors/?a=1&b='").body,
            "<a href=\"/sensors?a=1&amp;b=&#39;\">Moved Permanently</a>.\n\n");
}

TEST_F(EngineTest, OnlyGetIsRedirected) {
  const auto a = engine_.Handle(MakeRequest("HEAD", "/sensors/"), "127.0.0.1:1");
  // A method other than GET skips the route lookup and runs the chain with the no-route handler,
  // hence the log line.
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(log_lines_.size(), 1u);
}

TEST_F(EngineTest, HandlerFailureIs500WithEmptyBodyAndARedReport) {
  const auto a = Get("/boom");
  EXPECT_EQ(a.status, 500);
  // The "partial" text written before the throw is gone.
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(a.headers.Get("Content-Type"), "application/json; charset=utf-8");  // set before: stays
  // The failure came before anything was written, so a complete 500 went out and the connection
  // can carry another request.
  EXPECT_FALSE(a.close);
  ASSERT_EQ(reports_.size(), 1u);
  const std::string& r = reports_[0];
  // Seven characters: two newlines and the five of the escape sequence that turns the text red.
  // The report ends with the matching reset.
  EXPECT_EQ(r.substr(0, 7), "\n\n\x1b[31m");
  EXPECT_NE(r.find(" [Recovery] "), std::string::npos) << r;
  EXPECT_NE(r.find(" handler failure caught:\nyear outside 0..9999\n"), std::string::npos) << r;
  EXPECT_EQ(r.substr(r.size() - 5), "\x1b[0m\n");
  ASSERT_EQ(log_lines_.size(), 1u);
  EXPECT_NE(log_lines_[0].find("| 500 |"), std::string::npos) << log_lines_[0];
}

TEST_F(EngineTest, FailureThatIsNoStdExceptionIsCaughtToo) {
  // An int has no what() to report, so only the status and the number of reports are checked.
  EXPECT_EQ(Get("/throws-int").status, 500);
  ASSERT_EQ(reports_.size(), 1u);
}

TEST_F(EngineTest, BrokenConnectionIsAttachedToTheLogLineAndNotAnswered500) {
  // The given error makes the write itself fail: Flush marks the connection for closing and throws
  // WriteFailure, which the failure guard handles inside the request log.
  const auto a = engine_.Handle(
      MakeRequest("GET", "/sensors", {{"Authorization", "Basic c2VjcmV0"}, {"Cookie", "a=b"}}),
      "127.0.0.1:40000",
      NetworkError{"write tcp 127.0.0.1:8080->127.0.0.1:40000: write: broken pipe", true});
  EXPECT_EQ(a.wire, "");
  EXPECT_TRUE(a.close);
  ASSERT_EQ(log_lines_.size(), 1u);
  // The handler's own status stays in the log, although the client never received it.
  EXPECT_NE(log_lines_[0].find("| 200 |"), std::string::npos) << log_lines_[0];
  EXPECT_NE(
      log_lines_[0].find("\"/sensors\"\nError #01: write tcp 127.0.0.1:8080->127.0.0.1:40000: "
                         "write: broken pipe\n"),
      std::string::npos)
      << log_lines_[0];
  ASSERT_EQ(reports_.size(), 1u);
  // The report shows the request head with the values of Authorization and Cookie replaced by "*",
  // so credentials stay out of the logs.
  EXPECT_NE(reports_[0].find("broken pipe\nGET /sensors HTTP/1.1\r\nAuthorization: *\r\nCookie: "
                             "*\x1b[0m\n"),
            std::string::npos)
      << reports_[0];
  EXPECT_EQ(reports_[0].find("Recovery"), std::string::npos);
}

TEST_F(EngineTest, OtherWriteFailureIsReportedAndLoggedAs500WithNothingMoreSent) {
  const auto a = engine_.Handle(MakeRequest("GET", "/sensors"), "127.0.0.1:1",
                                NetworkError{"write tcp a->b: write: bad file descriptor", false});
  // The 500 shows up only in the log. Flush had already marked the answer as written, so the
  // engine does not try to send another.
  EXPECT_EQ(a.wire, "");
  EXPECT_TRUE(a.close);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("[Recovery]"), std::string::npos);
  ASSERT_EQ(log_lines_.size(), 1u);
  EXPECT_NE(log_lines_[0].find("| 500 |"), std::string::npos) << log_lines_[0];
}

TEST_F(EngineTest, StatusAloneIsSentWhenTheHandlerWritesNothing) {
  const auto a = Get("/status-only");
  EXPECT_EQ(a.status, 204);
  // HTTP forbids Content-Length in a 204 answer, so not even a zero may appear.
  EXPECT_FALSE(a.headers.Has("Content-Length"));
  EXPECT_EQ(a.body, "");
}

TEST_F(EngineTest, MalformedTargetIs400AndClosesWithoutLogLine) {
  // "%zz" is no hexadecimal escape, so the target fails to parse and the answer is made without
  // the middleware.
  const auto a = Get("/sensors/%zz");
  EXPECT_EQ(a.status, 400);
  EXPECT_TRUE(a.close);
  EXPECT_EQ(a.headers.Get("Connection"), "close");
  EXPECT_TRUE(log_lines_.empty());
}

TEST_F(EngineTest, SemicolonInQueryIsServedWithOneWarning) {
  EXPECT_EQ(Get("/sensors?limit=1;x").status, 200);
  ASSERT_EQ(log_entries_.size(), 1u);
  EXPECT_NE(log_entries_[0].find("semicolon"), std::string::npos);
  // A clean query adds no entry, so the count stays at 1 from the request before.
  EXPECT_EQ(Get("/sensors?limit=1").status, 200);
  EXPECT_EQ(log_entries_.size(), 1u);
}

TEST_F(EngineTest, ConnectionFollowsTheRequestsKeepAlive) {
  auto r = MakeRequest("GET", "/sensors");
  // 10 stands for HTTP/1.0, as the status line below shows. That version closes by default, so a
  // kept connection has to be announced with "keep-alive".
  r.version = 10;
  r.keep_alive = false;
  auto a = engine_.Handle(r, "127.0.0.1:1");
  EXPECT_TRUE(a.close);
  EXPECT_EQ(a.wire.substr(0, 17), "HTTP/1.0 200 OK\r\n");
  EXPECT_EQ(a.headers.Get("Connection"), "close");
  r.keep_alive = true;
  a = engine_.Handle(r, "127.0.0.1:1");
  EXPECT_FALSE(a.close);
  EXPECT_EQ(a.headers.Get("Connection"), "keep-alive");
}

TEST_F(EngineTest, LogLineShowsPeerAddressNotForwardedHeaders) {
  // Clients can put anything in these headers, so the log names the socket's peer instead.
  Get("/sensors?limit=5", {{"X-Forwarded-For", "10.9.9.9"}, {"X-Real-IP", "10.8.8.8"}});
  ASSERT_EQ(log_lines_.size(), 1u);
  EXPECT_NE(log_lines_[0].find("|       127.0.0.1 | GET      \"/sensors?limit=5\"\n"),
            std::string::npos)
      << log_lines_[0];
}

// With no stage to call Flush, Serve writes the answer itself after the handler, on a route and on
// the no-route path alike.
TEST(EngineWithoutMiddleware, AnswersAreStillWritten) {
  Engine engine;
  engine.GET("/x", [](Context& c) { c.Write("x"); });
  EXPECT_EQ(engine.Handle(MakeRequest("GET", "/x"), "1.2.3.4:5").body, "x");
  EXPECT_EQ(engine.Handle(MakeRequest("GET", "/y"), "1.2.3.4:5").status, 404);
}

}  // namespace
}  // namespace web
