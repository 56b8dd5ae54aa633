#include "routers/router.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "db/data_storage.hpp"
#include "logging/log.hpp"
#include "web/server.hpp"

namespace routers {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::chrono::seconds kDeadline{10};

// A raw HTTP client; every read is bounded by kDeadline.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  struct Answer {
    int status = 0;
    std::string head, body;
    std::string Field(const std::string& name) const {
      const auto at = head.find("\r\n" + name + ": ");
      if (at == std::string::npos) return "<none>";
      const auto start = at + name.size() + 4;
      return head.substr(start, head.find("\r\n", start) - start);
    }
  };
  Answer Exchange(const std::string& request, bool with_body = true) {
    asio::write(socket_, asio::buffer(request));
    return Read(with_body);
  }
  Answer Read(bool with_body = true) {
    Answer a;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!ReadMore()) throw std::runtime_error("no answer");
    a.head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    a.status = std::stoi(a.head.substr(9, 3));
    const std::string length = a.Field("Content-Length");
    const std::size_t n = (with_body && length != "<none>") ? std::stoul(length) : 0;
    while (buffer_.size() < n)
      if (!ReadMore()) throw std::runtime_error("short body");
    a.body = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return a;
  }
  void ReadSomeThenReset() {
    ReadMore();
    socket_.set_option(asio::socket_base::linger(true, 0));
    socket_.close();
  }

 private:
  bool ReadMore() {
    char chunk[16384];
    bool done = false;
    boost::system::error_code result;
    std::size_t n = 0;
    socket_.async_read_some(asio::buffer(chunk), [&](auto ec, std::size_t bytes) {
      done = true, result = ec, n = bytes;
    });
    io_.restart();
    io_.run_for(kDeadline);
    if (!done) throw std::runtime_error("no answer within the deadline");
    buffer_.append(chunk, n);
    return !result;
  }
  asio::io_context io_;
  tcp::socket socket_;
  std::string buffer_;
};

std::string Get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n";
}

// The engine of InitRouter served on an ephemeral port, with the store emptied around each test.
class Http : public ::testing::Test {
 protected:
  void SetUp() override {
    db::ResetForTesting();
    SetUpEngine(engine_, "127.0.0.1:0");
    auto server = web::Server::Listen(engine_, "127.0.0.1:0", 2);
    ASSERT_TRUE(server.ok());
    server_ = std::move(server).value();
    thread_ = std::thread([this] { (void)server_->Serve(); });
  }
  void TearDown() override {
    server_->Stop();
    thread_.join();
    db::ResetForTesting();
  }
  static void Store(const std::string& name, int readings, const std::string& value = "21.5") {
    db::WriteHold store;
    store->PutFreshRing(name);
    for (int i = 1; i <= readings; ++i) {
      models::Record r;
      r.ID = static_cast<std::uint64_t>(i);
      r.CreatedAt = timefmt::TimePoint{1700000000 + i, 0, 0};
      r.Value = value;
      store->StoreReading(name, r);
    }
  }
  Client::Answer Ask(const std::string& target, const std::string& extra = "") {
    Client c(server_->Port());
    return c.Exchange(Get(target, extra));
  }

  web::Engine engine_;
  std::unique_ptr<web::Server> server_;
  std::thread thread_;
};

TEST_F(Http, SensorAnswersOverTheWire) {
  EXPECT_EQ(Ask("/sensors").body, "{}");
  Store("T1", 25);
  Store("T 1", 1);
  struct Case {
    std::string target;
    int status;
    std::string content_type;
    std::string body_start;
  };
  const std::string json = "application/json; charset=utf-8";
  const Case cases[] = {
      {"/sensors/T1", 200, json, "{\"name\":\"T1\",\"records\":[{\"ID\":25,"},
      {"/sensors/T2", 404, json, "null"},
      {"/sensors/%20%20", 400, json, "\"The name param is empty\""},
      {"/sensors/%20T1", 404, json, "null"},
      {"/sensors/T%201", 200, json, "{\"name\":\"T 1\""},
      {"/sensors/a%2Fb", 404, "text/plain", "404 page not found"},
      {"/", 404, "text/plain", "404 page not found"},
      {"/sensor", 404, "text/plain", "404 page not found"},
      {"/sensors/a/b", 404, "text/plain", "404 page not found"},
      {"/sensors/T1?limit=0", 200, json, "{\"name\":\"T1\",\"records\":[]}"},
  };
  for (const auto& c : cases) {
    const auto a = Ask(c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.Field("Content-Type"), c.content_type) << c.target;
    EXPECT_EQ(a.body.substr(0, c.body_start.size()), c.body_start) << c.target;
  }
  // The limit table, counted in records.
  const std::pair<std::string, int> limits[] = {
      {"", 20},   {"abc", 20}, {"-1", 20}, {"%205", 20},     {"0", 0},
      {"+5", 20}, {"%2B5", 5}, {"05", 5},  {"3&limit=7", 3}, {"99999999999999999999", 20},
      {"21", 20}};
  for (const auto& [limit, count] : limits) {
    const auto body = Ask("/sensors/T1?limit=" + limit).body;
    int records = 0;
    for (auto at = body.find("\"ID\":"); at != std::string::npos; at = body.find("\"ID\":", at + 1))
      ++records;
    EXPECT_EQ(records, count) << limit;
  }
}

TEST_F(Http, RedirectsAndOtherMethods) {
  auto a = Ask("/sensors/");
  EXPECT_EQ(a.status, 301);
  EXPECT_EQ(a.Field("Location"), "/sensors");
  EXPECT_EQ(a.body, "<a href=\"/sensors\">Moved Permanently</a>.\n\n");
  EXPECT_EQ(Ask("/sensors/T1/?limit=5").Field("Location"), "/sensors/T1?limit=5");
  EXPECT_EQ(Ask("/sensors/", "X-Forwarded-Prefix: /api\r\n").Field("Location"), "/api/sensors");
  for (const std::string method : {"POST", "PUT", "DELETE"}) {
    Client c(server_->Port());
    a = c.Exchange(method + " /sensors HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(a.status, 404) << method;
    EXPECT_EQ(a.body, "404 page not found") << method;
  }
  Client c(server_->Port());
  a = c.Exchange("HEAD /sensors HTTP/1.1\r\nHost: t\r\n\r\n", false);
  EXPECT_EQ(a.status, 404);
  // Nothing but the next answer follows the HEAD answer's head: no body was sent.
  EXPECT_EQ(c.Exchange(Get("/sensors")).body, "{}");
}

#if !defined(_WIN32)
// Standard output and error sent to files while a test runs, so the request log and the failure
// reports can be read back as written.
class Captured {
 public:
  Captured() : out_(Redirect(STDOUT_FILENO, "out")), err_(Redirect(STDERR_FILENO, "err")) {}
  ~Captured() {
    Restore(STDOUT_FILENO, out_);
    Restore(STDERR_FILENO, err_);
  }
  std::string Out() const { return Read("out"); }
  std::string Err() const { return Read("err"); }
  // Waits until the output holds `n` request log lines.
  bool WaitForLines(std::size_t n) const {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < end) {
      const std::string out = Out();
      std::size_t lines = 0;
      for (auto at = out.find("[WEB] "); at != std::string::npos; at = out.find("[WEB] ", at + 1))
        ++lines;
      if (lines >= n) return true;
      std::this_thread::yield();
    }
    return false;
  }

 private:
  static std::string Path(const char* which) {
    return ::testing::TempDir() + "routers_test_" + std::to_string(::getpid()) + "." + which;
  }
  static int Redirect(int fd, const char* which) {
    std::fflush(nullptr);
    const int saved = ::dup(fd);
    FILE* f = std::fopen(Path(which).c_str(), "w");
    ::dup2(::fileno(f), fd);
    std::fclose(f);
    return saved;
  }
  static void Restore(int fd, int saved) {
    std::fflush(nullptr);
    ::dup2(saved, fd);
    ::close(saved);
  }
  static std::string Read(const char* which) {
    std::ifstream in(Path(which), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int out_, err_;
};

TEST_F(Http, RequestLogLineIsExactApartFromTimeAndElapsed) {
  std::string out;
  {
    Captured captured;
    Ask("/sensors/", "");                                      // redirect: no line
    Ask("/sensors?limit=5", "X-Forwarded-For: 10.1.2.3\r\n");  // logged with the peer address
    // The line is written after the answer, on the connection's own thread: wait for it so the
    // next request's line cannot come first.
    ASSERT_TRUE(captured.WaitForLines(1));
    Client c(server_->Port());
    c.Exchange("HEAD /sensors/T%22%0A HTTP/1.1\r\nHost: t\r\n\r\n", false);
    ASSERT_TRUE(captured.WaitForLines(2));
    out = captured.Out();
  }
  const std::regex line(
      "\\[WEB\\] \\d{4}/\\d\\d/\\d\\d - \\d\\d:\\d\\d:\\d\\d \\| 200 \\| ( *)(\\S+) \\|       "
      "127\\.0\\.0\\.1 \\| GET      \"/sensors\\?limit=5\"\n"
      "\\[WEB\\] \\d{4}/\\d\\d/\\d\\d - \\d\\d:\\d\\d:\\d\\d \\| 404 \\| ( *)(\\S+) \\|       "
      "127\\.0\\.0\\.1 \\| HEAD     \"/sensors/T\\\\\"\\\\n\"\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m, line)) << out;
  // The elapsed time takes 13 columns; the micro sign is one column in two bytes.
  const auto columns = [](const std::string& text) {
    return std::count_if(text.begin(), text.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  };
  EXPECT_EQ(m[1].length() + columns(m[2].str()), 13) << out;
  EXPECT_EQ(m[3].length() + columns(m[4].str()), 13) << out;
}

TEST_F(Http, ClientLeavingDuringALargeAnswerGetsABrokenConnectionReportNot500) {
  // About 20 MB of JSON: more than the socket buffers on both sides can take.
  for (int i = 0; i < 1000; ++i) Store("S" + std::to_string(i), 20, std::string(1000, '7'));
  std::string out, err;
  {
    Captured captured;
    Client c(server_->Port());
    asio::io_context io;
    (void)io;
    c.Exchange(Get("/sensors", "Authorization: Basic c2VjcmV0\r\n"), false);
    c.ReadSomeThenReset();
    ASSERT_TRUE(captured.WaitForLines(1));
    out = captured.Out();
    err = captured.Err();
  }
  const std::regex line(
      "\\[WEB\\] [^|]+\\| 200 \\|[^|]+\\|       127\\.0\\.0\\.1 \\| GET      \"/sensors\"\n"
      "Error #01: write tcp 127\\.0\\.0\\.1:\\d+->127\\.0\\.0\\.1:\\d+: write: "
      "(broken pipe|connection reset by peer)\n");
  EXPECT_TRUE(std::regex_match(out, line)) << out;
  EXPECT_NE(err.find("\n\n\x1b[31m"), std::string::npos) << err;
  EXPECT_NE(err.find("GET /sensors HTTP/1.1\r\nHost: t\r\nAuthorization: *\x1b[0m\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("[Recovery]"), std::string::npos) << err;
}
#endif

TEST(InitRouter, ListeningFailureIsReturnedAtOnceAfterTheStartUpLine) {
  std::vector<std::string> entries;
  logging::SetSinkForTesting([&](std::string_view e) { entries.emplace_back(e); });
  config::Config cfg;
  cfg.HttpServer.Address = "127.0.0.1";
  cfg.HttpServer.Port = 70000;
  const error::Status s = InitRouter(cfg);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "listen tcp: address 70000: invalid port");

  web::Engine engine;
  auto taken = web::Server::Listen(engine, "127.0.0.1:0");
  ASSERT_TRUE(taken.ok());
  cfg.HttpServer.Port = (*taken)->Port();
  const error::Status in_use = InitRouter(cfg);
  ASSERT_FALSE(in_use.ok());
  EXPECT_EQ(in_use.error().message.rfind(
                "listen tcp 127.0.0.1:" + std::to_string(cfg.HttpServer.Port) + ": bind: ", 0),
            0u);
  logging::SetSinkForTesting(nullptr);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].substr(20), "Listening and serving HTTP on 127.0.0.1:70000\n");
}

// An answer's bytes without its Date field, which changes with the second.
std::string WithoutDate(std::string wire) {
  return std::regex_replace(wire, std::regex("\r\nDate: [^\r]*"), "");
}

TEST(SetUpEngine, MonitoringOffOrAbsentChangesNoAnswer) {
  db::ResetForTesting();
  {
    db::WriteHold store;
    store->PutFreshRing("T1");
  }
  web::Engine absent, off, on;
  SetUpEngine(absent, "127.0.0.1:8080");
  SetUpEngine(off, "127.0.0.1:8080", config::monitoring{false});
  SetUpEngine(on, "127.0.0.1:8080", config::monitoring{true});
  const auto wire = [](const web::Engine& engine, const std::string& method,
                       const std::string& target) {
    web::Request r;
    r.method = method;
    r.target = target;
    return WithoutDate(engine.Handle(r, "127.0.0.1:40000").wire);
  };
  const std::string no_route = wire(absent, "GET", "/nowhere");
  ASSERT_TRUE(no_route.ends_with("\r\n\r\n404 page not found")) << no_route;

  struct Case {
    std::string method, target;
    bool monitoring_path;  // answered otherwise when monitoring is on
  };
  const Case cases[] = {
      {"GET", "/sensors", false},
      {"GET", "/sensors/T1?limit=0", false},
      {"GET", "/sensors/nope", false},
      {"GET", "/sensors/", false},
      {"GET", "/swagger/doc.json", false},
      {"GET", "/swagger", false},
      {"GET", "/", false},
      {"HEAD", "/metrics", false},
      {"POST", "/healthz", false},
      {"GET", "/metrics", true},
      {"GET", "/healthz", true},
      {"GET", "/metrics/", true},
      {"GET", "/healthz?probe=1", true},
  };
  for (const Case& c : cases) {
    const std::string before = wire(absent, c.method, c.target);
    EXPECT_EQ(wire(off, c.method, c.target), before) << c.method << " " << c.target;
    if (c.monitoring_path) {
      EXPECT_EQ(before, no_route) << c.target;
      EXPECT_NE(wire(on, c.method, c.target), before) << c.target;
    } else {
      EXPECT_EQ(wire(on, c.method, c.target), before) << c.method << " " << c.target;
    }
  }
  db::ResetForTesting();
}

TEST(ListenAddress, JoinsAddressAndPortVerbatim) {
  EXPECT_EQ(ListenAddress({"", 8080}), ":8080");
  EXPECT_EQ(ListenAddress({"127.0.0.1", 80}), "127.0.0.1:80");
  EXPECT_EQ(ListenAddress({"[::1]", 8080}), "[::1]:8080");
  EXPECT_EQ(ListenAddress({"h", 18446744073709551615u}), "h:18446744073709551615");
}

}  // namespace
}  // namespace routers
