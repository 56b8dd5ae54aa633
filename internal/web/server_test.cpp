#include "web/server.hpp"

#include <gtest/gtest.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#endif

#include "logging/log.hpp"
#include "tasks/start.hpp"
#include "web/failure_guard.hpp"
#include "web/http_date.hpp"
#include "web/request_log.hpp"

namespace web {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// How long a test waits for something the server must do quickly.
constexpr std::chrono::seconds kDeadline{10};

// A raw HTTP client with its own I/O context; every wait is bounded by kDeadline.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) { Connect(port); }
  // Opened (with all the descriptors it needs) but not yet connected.
  Client() : socket_(io_) { socket_.open(tcp::v4()); }

  void Connect(std::uint16_t port) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }

  void Send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

  struct Answer {
    int status = 0;
    std::string head;
    std::string body;
    bool Has(std::string_view field) const { return head.find(field) != std::string::npos; }
  };

  // Reads one answer; `with_body` false for the answer to HEAD.
  Answer Read(bool with_body = true) {
    Answer a;
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!ReadMore()) throw std::runtime_error("connection ended before an answer: " + buffer_);
    a.head = buffer_.substr(0, head_end + 4);
    buffer_.erase(0, head_end + 4);
    a.status = std::stoi(a.head.substr(9, 3));
    std::size_t length = 0;
    if (const auto at = a.head.find("Content-Length: "); at != std::string::npos)
      length = std::stoul(a.head.substr(at + 16));
    if (!with_body) length = 0;
    while (buffer_.size() < length)
      if (!ReadMore()) throw std::runtime_error("connection ended inside a body");
    a.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return a;
  }

  // Reads until `n` bytes arrived (or the end), then drops them.
  void Discard(std::size_t n) {
    while (buffer_.size() < n && ReadMore()) {
    }
    buffer_.clear();
  }

  // Everything until the server closes the connection.
  std::string ReadToEnd() {
    while (ReadMore()) {
    }
    return std::exchange(buffer_, {});
  }

  // True when the server closed the connection with nothing more to read.
  bool Ended() { return buffer_.empty() && !ReadMore(); }
  // Whether the server has closed the connection by now, without waiting: a read finds its end.
  bool EndedAlready() {
    if (!buffer_.empty()) return false;
    socket_.non_blocking(true);
    char byte;
    error_code ec;
    socket_.read_some(asio::buffer(&byte, 1), ec);
    socket_.non_blocking(false);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return false;
    if (!ec) buffer_.push_back(byte);
    return static_cast<bool>(ec);
  }

  // Closes at once with a reset, as a client that crashed or gave up.
  void Abort() {
    socket_.set_option(asio::socket_base::linger(true, 0));
    socket_.close();
  }

  tcp::socket& Socket() { return socket_; }

 private:
  bool ReadMore() {
    // Read straight into the buffer, as much as has arrived: under Wine every read is a few round
    // trips through its server, which a loaded machine makes slow, so a large answer takes few.
    const std::size_t had = buffer_.size();
    buffer_.resize(had + kReadPiece);
    bool done = false;
    error_code result;
    std::size_t n = 0;
    socket_.async_read_some(asio::buffer(buffer_.data() + had, kReadPiece),
                            [&](error_code ec, std::size_t bytes) {
                              done = true;
                              result = ec;
                              n = bytes;
                            });
    io_.restart();
    io_.run_for(kDeadline);
    if (!done) {
      socket_.close();
      io_.restart();
      io_.run();
      buffer_.resize(had);
      throw std::runtime_error("no answer within the deadline");
    }
    buffer_.resize(had + n);
    return !result;
  }

  // The most one read takes: several of the server's writes (Asio writes 64 KiB at a time).
  static constexpr std::size_t kReadPiece = 256 * 1024;

  asio::io_context io_;
  tcp::socket socket_;
  std::string buffer_;
};

// Lines collected from the server's threads, with a bounded wait for them.
class Lines {
 public:
  void Add(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    changed_.notify_all();
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return lines_.size() >= count; });
  }
  std::vector<std::string> Get() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

#if defined(__linux__)
// Every descriptor the process may open taken (under a soft limit of 256), until Release. The
// sanitizers' checks of `this` misfire meanwhile: tests use locals only until then.
class AllDescriptorsTaken {
 public:
  AllDescriptorsTaken() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = 256;
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) fillers_.push_back(fd);
  }
  AllDescriptorsTaken(const AllDescriptorsTaken&) = delete;
  AllDescriptorsTaken& operator=(const AllDescriptorsTaken&) = delete;
  ~AllDescriptorsTaken() { Release(); }

  void Release() {
    for (const int fd : fillers_) ::close(fd);
    fillers_.clear();
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> fillers_;
};
#endif

// The receive buffer of a client that reads little or slowly, fixed: Linux would grow it up to
// 32 MiB (tcp_rmem), which only a far larger answer could go beyond.
constexpr int kSmallReceiveBuffer = 64 * 1024;
// An answer such a client leaves in the middle of, or takes whole: 4 times what its receive buffer
// and the server's send buffer (at most 4 MiB, tcp_wmem) hold. Under Wine 64 MiB took 2.5 s of
// processor time, and its test up to 13 s on a loaded machine (ThreadSanitizer's too), near the
// 20 s a test may take; this takes a fifth.
constexpr std::size_t kLargeAnswer = 16 * 1024 * 1024;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::SetSinkForTesting([this](std::string_view e) { log_.Add(e); });
    engine_.Use(RequestLog({false, [this](std::string_view l) { request_log_.Add(l); }}));
    engine_.Use(FailureGuard({[this](std::string_view r) { reports_.Add(r); }}));
    engine_.GET("/sensors", [](Context& c) { c.Write("{}"); });
    engine_.GET("/sensors/:name", [](Context& c) { c.Write(c.Param("name")); });
    engine_.GET("/large", [](Context& c) { c.Write(std::string(kLargeAnswer, 'x')); });
    engine_.GET("/boom", [](Context&) { throw std::runtime_error("boom"); });
    engine_.GET("/field", [](Context& c) { c.Write(c.Req().headers.Get("X-T")); });
    // A stream that writes two pieces after its head, then lets the connection go.
    engine_.GET("/stream", [](Context& c) {
      c.SetHeader("Content-Type", "text/event-stream");
      c.StreamAfterHead([](std::unique_ptr<StreamedConnection> connection) {
        auto held = std::make_shared<std::unique_ptr<StreamedConnection>>(std::move(connection));
        static const std::string kPieces[] = {"data: 1\n\n", "data: 2\n\n"};
        const std::array buffers{asio::buffer(kPieces[0]), asio::buffer(kPieces[1])};
        asio::async_write((*held)->Socket(), buffers, [held](error_code, std::size_t) {});
      });
    });
    auto server = Server::Listen(engine_, "127.0.0.1:0", 2);
    ASSERT_TRUE(server.ok()) << server.error().message;
    server_ = std::move(server).value();
    thread_ = std::thread([this] { served_ = server_->Serve(); });
  }
  void TearDown() override {
    if (server_) server_->Stop();
    if (thread_.joinable()) thread_.join();
    EXPECT_TRUE(served_.ok());
    logging::SetSinkForTesting(nullptr);
  }

  std::uint16_t Port() const { return server_->Port(); }

#if defined(__linux__)
  // The body of the answer to a new client's GET /sensors/new, sent with every descriptor taken.
  std::string NewClientsAnswerWithEveryDescriptorTaken() {
    const std::uint16_t port = Port();
    Client c;
    AllDescriptorsTaken taken;
    c.Connect(port);
    c.Send("GET /sensors/new HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string body = c.Read().body;
    taken.Release();
    return body;
  }
#endif

  Engine engine_;
  Lines request_log_;
  Lines reports_;
  Lines log_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  error::Status served_;
};

TEST_F(ServerTest, KeepAliveServesRequestsOneAfterAnother) {
  Client c(Port());
  for (const std::string name : {"T1", "T2", "T3"}) {
    c.Send("GET /sensors/" + name + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto a = c.Read();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, name);
    EXPECT_FALSE(a.Has("Connection: close"));
  }
  EXPECT_TRUE(request_log_.WaitFor(3));
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  Client c(Port());
  c.Send(
      "GET /sensors/a HTTP/1.1\r\nHost: x\r\n\r\n"
      "HEAD /sensors HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /sensors/ HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /sensors/c HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(c.Read().body, "a");
  const auto head = c.Read(false);
  EXPECT_EQ(head.status, 404);
  EXPECT_TRUE(head.Has("Content-Length: 18\r\n"));
  const auto redirect = c.Read();
  EXPECT_EQ(redirect.status, 301);
  EXPECT_TRUE(redirect.Has("Location: /sensors\r\n"));
  const auto last = c.Read();
  EXPECT_EQ(last.body, "c");
  EXPECT_TRUE(last.Has("Connection: close\r\n"));
  EXPECT_TRUE(c.Ended());
}

TEST_F(ServerTest, OversizedHeaderGets431AndTheConnectionCloses) {
  Client c(Port());
  c.Send("GET /sensors HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(kHeaderLimit, 'a') +
         "\r\n\r\n");
  const auto a = c.Read();
  EXPECT_EQ(a.status, 431);
  EXPECT_TRUE(a.Has("Connection: close\r\n"));
  EXPECT_EQ(a.body, "431 Request Header Fields Too Large");
  EXPECT_TRUE(c.Ended());
}

// Too many header fields are refused with the very answer too large a header block gets (but its
// date), and the connection closes.
TEST_F(ServerTest, TooManyHeaderFieldsGetTheAnswerOfAnOversizedHeader) {
  const auto answer_to = [&](const std::string& request) {
    Client c(Port());
    c.Send(request);
    auto a = c.Read();
    EXPECT_TRUE(c.Ended());
    const auto at = a.head.find("\r\nDate: ");
    if (at != std::string::npos) a.head.erase(at, a.head.find("\r\n", at + 2) - at);
    return a.head + a.body;
  };
  std::string fields;
  for (std::size_t i = 1; i < kFieldLimit; ++i) fields += "X-F" + std::to_string(i) + ": 1\r\n";
  const std::string start = "GET /sensors HTTP/1.1\r\nHost: x\r\n";
  {
    Client c(Port());
    c.Send(start + fields + "\r\n");
    EXPECT_EQ(c.Read().status, 200);
  }
  const std::string oversized =
      answer_to(start + "X-Big: " + std::string(kHeaderLimit, 'a') + "\r\n\r\n");
  EXPECT_EQ(oversized.substr(0, 44), "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(answer_to(start + fields + "X-F0: 1\r\n\r\n"), oversized);
}

// An idle connection reads the first bytes of its next request into a small buffer of its own,
// and the rest into the request's: requests and pipelined pairs cut around every length near that
// first read arrive whole, on one connection, in turn.
TEST_F(ServerTest, RequestsOfEveryLengthAroundTheFirstReadArriveWhole) {
  Client c(Port());
  const std::string start = "GET /field HTTP/1.1\r\nHost: x\r\nX-T: ";
  for (std::size_t length = 96; length <= 160; ++length) {
    const std::string value(length - start.size() - 4, 'v');
    const std::string request = start + value + "\r\n\r\n";
    ASSERT_EQ(request.size(), length);
    const std::string second = std::string("n").append(std::to_string(length));
    // The pair goes in one write, so the second request starts inside the first read.
    c.Send(request + "GET /sensors/" + second + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.Read().body, value) << length;
    EXPECT_EQ(c.Read().body, second) << length;
  }
}

TEST_F(ServerTest, HeaderBlockJustUnderTheLimitIsServed) {
  Client c(Port());
  const std::string start = "GET /sensors HTTP/1.1\r\nHost: x\r\nX-Big: ";
  c.Send(start + std::string(kHeaderLimit - start.size() - 4 - 64, 'a') + "\r\n\r\n");
  EXPECT_EQ(c.Read().status, 200);
}

TEST_F(ServerTest, OversizedBodyGets413AndTheConnectionCloses) {
  Client c(Port());
  c.Send("POST /sensors HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kBodyLimit + 1) +
         "\r\n\r\n" + std::string(kBodyLimit + 1, 'b'));
  EXPECT_EQ(c.Read().status, 413);
  EXPECT_TRUE(c.Ended());
}

TEST_F(ServerTest, GarbageGets400AndTheConnectionCloses) {
  Client c(Port());
  c.Send("NOT HTTP AT ALL\r\n\r\n");
  EXPECT_EQ(c.Read().status, 400);
  EXPECT_TRUE(c.Ended());
}

TEST_F(ServerTest, RefusedRequestsAreAnsweredWithTheDateLikeEveryOther) {
  const std::pair<std::string, int> cases[] = {
      {"NOT HTTP AT ALL\r\n\r\n", 400},
      {"GET /sensors HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(kHeaderLimit, 'a') + "\r\n\r\n",
       431},
      {"POST /sensors HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kBodyLimit + 1) +
           "\r\n\r\n",
       413},
      // The parser itself refuses versions other than 1.0 and 1.1; the 505 for a version it would
      // take goes out through the same refusal.
      {"GET /sensors HTTP/1.2\r\nHost: x\r\n\r\n", 400},
  };
  for (const auto& [request, status] : cases) {
    Client c(Port());
    c.Send(request);
    const auto a = c.Read();
    EXPECT_EQ(a.status, status);
    const auto at = a.head.find("\r\nDate: ");
    ASSERT_NE(at, std::string::npos) << a.head;
    const auto end = a.head.find("\r\n", at + 2);
    const auto date = ParseHttpDate(a.head.substr(at + 8, end - at - 8));
    ASSERT_TRUE(date.has_value()) << a.head;
    EXPECT_LE(std::chrono::abs(*date - std::chrono::system_clock::now()), std::chrono::minutes(1));
  }
}

TEST_F(ServerTest, SmallBodyOfAnotherMethodIsReadAndTheConnectionGoesOn) {
  Client c(Port());
  c.Send("POST /sensors HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(c.Read().body, "404 page not found");
  c.Send("GET /sensors HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.Read().body, "{}");
}

TEST_F(ServerTest, ChunkMetadataBeyondItsBoundIsRefusedAndTheConnectionCloses) {
  const std::string head = "GET /sensors HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string line(kChunkLineLimit, 'e');
  const std::string trailer = "X-T: " + std::string(kTrailerLimit, 't');
  const std::pair<std::string, int> cases[] = {
      {head + "5;" + line, 400},                                   // a line that never ends
      {head + "5;" + line + "\r\nhello\r\n0\r\n\r\n", 400},        // a whole line too long
      {head + "5\r\nhello\r\n0;" + line, 400},                     // the last chunk's line
      {head + "0\r\n" + trailer, 431},                             // a trailer that never ends
      {head + "5\r\nhello\r\n0\r\n" + trailer + "\r\n\r\n", 431},  // a whole trailer too large
  };
  for (const auto& [request, status] : cases) {
    Client c(Port());
    c.Send(request);
    EXPECT_EQ(c.Read().status, status) << request.substr(head.size(), 40);
    EXPECT_TRUE(c.Ended());
  }
}

TEST_F(ServerTest, ChunkMetadataWithinItsBoundIsReadAndTheConnectionGoesOn) {
  Client c(Port());
  const std::string extension = ";" + std::string(kChunkLineLimit - 8, 'e');
  const std::string trailer = "X-T: " + std::string(kTrailerLimit - 16, 't');
  c.Send("GET /field HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5" + extension +
         "\r\nhello\r\n0" + extension + "\r\n" + trailer + "\r\n\r\n");
  const auto a = c.Read();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "") << "a trailer field counted as a header field";
  c.Send("GET /field HTTP/1.1\r\nHost: x\r\nX-T: head\r\n\r\n");
  EXPECT_EQ(c.Read().body, "head");
}

TEST_F(ServerTest, HandlerFailureAnswers500AndTheConnectionStaysUsable) {
  Client c(Port());
  c.Send("GET /boom HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto a = c.Read();
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, "");
  c.Send("GET /sensors HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.Read().status, 200);
  ASSERT_TRUE(reports_.WaitFor(1));
  EXPECT_NE(reports_.Get()[0].find("handler failure caught:\nboom\n"), std::string::npos);
}

TEST_F(ServerTest, ClientLeavingDuringALargeAnswerIsABrokenConnectionNot500) {
  {
    Client c;
    c.Socket().set_option(asio::socket_base::receive_buffer_size(kSmallReceiveBuffer));
    c.Connect(Port());
    c.Send("GET /large HTTP/1.1\r\nHost: x\r\nCookie: secret=1\r\n\r\n");
    c.Discard(1024);  // the answer is on its way
    c.Abort();
  }
  ASSERT_TRUE(request_log_.WaitFor(1));
  const std::string line = request_log_.Get()[0];
  EXPECT_NE(line.find("| 200 |"), std::string::npos) << line;
  EXPECT_NE(line.find(" \"/large\"\nError #01: write tcp 127.0.0.1:" + std::to_string(Port()) +
                      "->127.0.0.1:"),
            std::string::npos)
      << line;
  const bool reset = line.find(": write: connection reset by peer\n") != std::string::npos;
  const bool pipe = line.find(": write: broken pipe\n") != std::string::npos;
  EXPECT_TRUE(reset || pipe) << line;
  ASSERT_TRUE(reports_.WaitFor(1));
  const std::string report = reports_.Get()[0];
  EXPECT_EQ(report.find("[Recovery]"), std::string::npos) << report;
  EXPECT_NE(report.find("\nGET /large HTTP/1.1\r\nHost: x\r\nCookie: *\x1b[0m\n"),
            std::string::npos)
      << report;
}

// A large answer goes out as fast as its client reads; the rest of that worker's clients are served
// meanwhile (two workers take the connections in turn, so one of the two others shares its worker).
TEST_F(ServerTest, AClientReadingALargeAnswerSlowlyKeepsNoOtherWaitingAndGetsItWhole) {
  Client slow;
  slow.Socket().set_option(asio::socket_base::receive_buffer_size(kSmallReceiveBuffer));
  slow.Connect(Port());
  slow.Send("GET /large HTTP/1.1\r\nHost: x\r\n\r\n");
  for (int i = 0; i < 2; ++i) {
    Client other(Port());
    other.Send("GET /sensors HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(other.Read().body, "{}");
  }
  const Client::Answer answer = slow.Read();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body.size(), kLargeAnswer);
  EXPECT_EQ(answer.body.find_first_not_of('x'), std::string::npos);
}

TEST_F(ServerTest, IdleConnectionsDoNotKeepANewClientWaiting) {
  // Connections that say nothing, or stop in the middle of a request, hold no thread.
  constexpr int kIdle = 200;
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<Client>(Port()));
    if (i % 2 == 0) idle.back()->Send("GET /sensors HTTP/1.1\r\nHo");
  }
  Client c(Port());
  c.Send("GET /sensors HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.Read().body, "{}");
}

TEST_F(ServerTest, Http10ClosesUnlessAskedToKeepAlive) {
  Client c(Port());
  c.Send("GET /sensors HTTP/1.0\r\n\r\n");
  const auto a = c.Read();
  EXPECT_EQ(a.head.substr(0, 17), "HTTP/1.0 200 OK\r\n");
  EXPECT_TRUE(c.Ended());
  Client k(Port());
  k.Send("GET /sensors HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_TRUE(k.Read().Has("Connection: keep-alive\r\n"));
  k.Send("GET /sensors/x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(k.Read().body, "x");
}

// A route whose requests each hold their serving thread until the test lets that one go.
class HeldRoute {
 public:
  explicit HeldRoute(Engine& engine) {
    engine.GET("/hold", [this](Context& c) {
      std::unique_lock lock(mutex_);
      const int mine = entered_++;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_ > mine; });
      c.Write("held");
    });
  }
  bool WaitEntered(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return entered_ >= count; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  int released_ = 0;
};

// A refused client closes just as the linger after the refusal runs out. The only serving thread
// is held meanwhile, so the close and the linger's end come back in one turn of the reactor: the
// read's completion first, which ends the connection, then the linger's timer. Nothing the
// connection owned may be touched after that (AddressSanitizer reports it).
TEST(ServerRefusalTest, ClientClosingAsTheLingerEndsLeavesNothingBehind) {
  Engine engine;
  engine.GET("/sensors", [](Context& c) { c.Write("{}"); });
  HeldRoute held(engine);
  auto server = Server::Listen(engine, "127.0.0.1:0", 1);
  ASSERT_TRUE(server.ok()) << server.error().message;
  std::thread serving([&] { (void)(*server)->Serve(); });
  const std::uint16_t port = (*server)->Port();
  for (int round = 1; round <= 3; ++round) {
    Client refused(port);
    refused.Send("GET /sensors HTTP/1.1\r\nHost: a b\r\n\r\n");
    ASSERT_EQ(refused.Read().status, 400);
    // The linger began before the answer arrived, so it is over by then.
    const auto linger_over = std::chrono::steady_clock::now() + kLingerTime;
    Client holder(port);
    holder.Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(held.WaitEntered(round));
    refused.Socket().close();
    // Waits out the server's own timer, which nothing outside it can see.
    std::this_thread::sleep_until(linger_over + std::chrono::milliseconds(50));
    held.Release();
    EXPECT_EQ(holder.Read().body, "held");
    // A new connection, which may take the memory the refused one had.
    Client next(port);
    next.Send("GET /sensors HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(next.Read().body, "{}");
  }
  (*server)->Stop();
  serving.join();
}

TEST(ServerListen, FailsAtOnceOnBadOrTakenAddresses) {
  Engine engine;
  auto first = Server::Listen(engine, "127.0.0.1:0");
  ASSERT_TRUE(first.ok());
  const std::string taken = "127.0.0.1:" + std::to_string((*first)->Port());
  auto second = Server::Listen(engine, taken);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message.rfind("listen tcp " + taken + ": bind: ", 0), 0u)
      << second.error().message;
#if defined(__linux__)
  EXPECT_EQ(second.error().message, "listen tcp " + taken + ": bind: address already in use");
#endif
  const std::pair<std::string, std::string> bad[] = {
      {"127.0.0.1:70000", "listen tcp: address 70000: invalid port"},
      {"127.0.0.1:", "listen tcp: address : invalid port"},
      {"::1:8080", "listen tcp: address ::1:8080: too many colons in address"},
      {"8080", "listen tcp: address 8080: missing port in address"},
  };
  for (const auto& [address, message] : bad) {
    auto s = Server::Listen(engine, address);
    ASSERT_FALSE(s.ok()) << address;
    EXPECT_EQ(s.error().message, message);
  }
}

TEST(ServerListen, EmptyHostListensOnEveryInterface) {
  Engine engine;
  engine.GET("/x", [](Context& c) { c.Write("x"); });
  auto server = Server::Listen(engine, ":0", 1);
  ASSERT_TRUE(server.ok()) << server.error().message;
  std::thread t([&] { (void)(*server)->Serve(); });
  {
    Client c((*server)->Port());
    c.Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.Read().body, "x");
  }
  (*server)->Stop();
  t.join();
}

// A serving thread the system refuses is an error Serve gives back, not an abort; the threads
// made before it end.
TEST(ServerServe, AThreadThatCannotBeMadeIsAnError) {
  Engine engine;
  auto server = Server::Listen(engine, "127.0.0.1:0", 2);
  ASSERT_TRUE(server.ok()) << server.error().message;
  tasks::FailStartsForTesting("Resource temporarily unavailable");
  const error::Status served = (*server)->Serve();
  tasks::FailStartsForTesting(std::nullopt);
  ASSERT_FALSE(served.ok());
  EXPECT_EQ(served.error().message, "start a serving thread: Resource temporarily unavailable");
}

TEST(AcceptDelay, StartsAt5msDoublesAndStopsAt1s) {
  std::chrono::milliseconds d{0};
  std::vector<long long> seen;
  for (int i = 0; i < 10; ++i) seen.push_back((d = NextAcceptDelay(d)).count());
  EXPECT_EQ(seen, (std::vector<long long>{5, 10, 20, 40, 80, 160, 320, 640, 1000, 1000}));
}

#if defined(__linux__)
TEST_F(ServerTest, RunningOutOfDescriptorsIsLoggedAndRetriedAndServingGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan, built in beside ASan, probes memory through a pipe for its type checks; with every
  // descriptor taken its checks misfire. The release and TSan builds run this test.
  GTEST_SKIP() << "needs free descriptors for the sanitizer's own checks";
#endif
  const std::uint16_t port = Port();
  Lines& log = log_;
  Client c;
  // Every descriptor taken: the server cannot accept the client's connection.
  AllDescriptorsTaken taken;
  c.Connect(port);
  const bool logged = log.WaitFor(2);
  taken.Release();
  ASSERT_TRUE(logged);
  const auto entries = log_.Get();
  const std::string accept = " http: Accept error: accept tcp 127.0.0.1:" + std::to_string(Port()) +
                             ": accept: too many open files; retrying in ";
  EXPECT_NE(entries[0].find(accept + "5ms\n"), std::string::npos) << entries[0];
  EXPECT_NE(entries[1].find(accept + "10ms\n"), std::string::npos) << entries[1];
  c.Send("GET /sensors HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.Read().body, "{}");
}
#endif

#if defined(__linux__)
// With every descriptor taken, a new client still gets in: the connection idle longest, over both
// workers, is closed for it. The next oldest may go too, as room for the next client; the newest
// stay.
TEST_F(ServerTest, OutOfDescriptorsTheConnectionIdleLongestMakesRoom) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs free descriptors for the sanitizer's own checks";
#endif
  // On both workers in turn. The first two wait for their first request, idle since their accept:
  // the one listener thread takes those times, so their order is the order they connected in. The
  // last two are idle after an answer, which is newer; each answer also shows that its worker has
  // taken the first two in. (Answer times on different workers have no order the test can know.)
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<Client>(Port()));
  for (int i = 2; i < 4; ++i) {
    idle[i]->Send("GET /sensors HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(idle[i]->Read().status, 200);
  }
  EXPECT_EQ(NewClientsAnswerWithEveryDescriptorTaken(), "new");
  EXPECT_TRUE(idle[0]->Ended());
  for (int i = 2; i < 4; ++i) {
    idle[i]->Send("GET /sensors/again HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(idle[i]->Read().body, "again") << i;
  }
  EXPECT_TRUE(log_.Get().empty()) << log_.Get()[0];
}
#endif

#if defined(__linux__)
// The same when every idle connection is one that was answered and waits for its next request with
// its serving coroutine: the one closed to make room ends, the others are answered again.
TEST_F(ServerTest, OutOfDescriptorsAConnectionWaitingAfterItsAnswerMakesRoom) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs free descriptors for the sanitizer's own checks";
#endif
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<Client>(Port()));
    idle[i]->Send("GET /sensors HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(idle[i]->Read().status, 200);
  }
  EXPECT_EQ(NewClientsAnswerWithEveryDescriptorTaken(), "new");
  // Which one waited longest depends on the two workers' clocks; at least one of them went.
  int ended = 0;
  for (auto& client : idle) {
    if (client->EndedAlready()) {
      ++ended;
      continue;
    }
    client->Send("GET /sensors/again HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client->Read().body, "again");
  }
  EXPECT_GE(ended, 1);
  EXPECT_LE(ended, 2);
  EXPECT_TRUE(log_.Get().empty()) << log_.Get()[0];
}
#endif

#if defined(__linux__)
// Beyond the idle connections a worker keeps waiting in the reactor, idle connections are parked
// outside it: every one of them is still answered when it asks again, in turn, and their
// descriptors all go once the clients have closed.
TEST(ServerParkingTest, ParkedConnectionsAreAnsweredAndClosedLikeTheOthers) {
  constexpr int kConnections = 1200;  // above the 1024 a worker keeps in the reactor
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < 3 * kConnections)
    GTEST_SKIP() << "needs " << 3 * kConnections << " descriptors";
  const rlimit saved = limit;
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  const auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };

  Engine engine;
  engine.GET("/sensors/:name", [](Context& c) { c.Write(c.Param("name")); });
  auto server = Server::Listen(engine, "127.0.0.1:0", 1);
  ASSERT_TRUE(server.ok()) << server.error().message;
  std::thread serving([&] { (void)(*server)->Serve(); });
  const auto baseline = open_descriptors();

  const auto exchange = [](int fd, const std::string& name) {
    const std::string request = "GET /sensors/" + name + " HTTP/1.1\r\nHost: x\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
      return std::string("send failed");
    std::string got;
    char buffer[4096];
    while (got.find("\r\n\r\n" + name) == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return "ended after: " + got;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return name;
  };
  std::vector<int> clients;
  for (int i = 0; i < kConnections; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((*server)->Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    clients.push_back(fd);
    ASSERT_EQ(exchange(fd, "a" + std::to_string(i)), "a" + std::to_string(i));
  }
  // The newest went idle last: they are the parked ones, and ask first.
  for (int i = kConnections - 1; i >= 0; --i)
    ASSERT_EQ(exchange(clients[i], "b" + std::to_string(i)), "b" + std::to_string(i));
  for (const int fd : clients) ::close(fd);
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (open_descriptors() > baseline && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LE(open_descriptors(), baseline);

  (*server)->Stop();
  serving.join();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}
#endif

}  // namespace
}  // namespace web

namespace web {
namespace {

TEST_F(ServerTest, AStreamGetsItsHeadWithoutLengthThenTheConnection) {
  Client client(Port());
  client.Send("GET /stream HTTP/1.1\r\nHost: t\r\n\r\nGET /sensors HTTP/1.1\r\nHost: t\r\n\r\n");
  const Client::Answer a = client.Read();
  EXPECT_EQ(a.status, 200);
  EXPECT_FALSE(a.Has("Content-Length"));
  EXPECT_TRUE(a.Has("\r\nConnection: close\r\n"));
  EXPECT_TRUE(a.Has("\r\nContent-Type: text/event-stream\r\n"));
  // The stream's bytes, then the end: the pipelined request is not read as one.
  EXPECT_EQ(client.ReadToEnd(), "data: 1\n\ndata: 2\n\n");
  ASSERT_TRUE(request_log_.WaitFor(1));
  EXPECT_NE(request_log_.Get()[0].find("GET      \"/stream\""), std::string::npos)
      << request_log_.Get()[0];
}

}  // namespace
}  // namespace web
