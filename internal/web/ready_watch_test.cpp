#include "web/ready_watch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <string>
#include <vector>

namespace web {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A watched server end per client, and the keys reported so far, in order.
class ReadyWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "nothing is watched on Windows";
#endif
    watch_.OnReady([this](void* key) { reports_.push_back(key); },
                   [this] { reports_.push_back(&quiet_); });
    for (int i = 0; i < 2; ++i) {
      clients_[i].connect(acceptor_.local_endpoint());
      servers_[i] = acceptor_.accept();
      ASSERT_TRUE(watch_.Add(servers_[i], &keys_[i]));
    }
  }

  void Send(int i, const std::string& bytes) {
    asio::write(clients_[i], asio::buffer(bytes));
  }

  // Runs the context until socket 1, the marker, is reported; gives every report up to then. A
  // report for anything sent to socket 0 before the marker comes no later than the marker's.
  std::vector<void*> ReportsUpToTheMarker() {
    Send(1, "m");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::find(reports_.begin(), reports_.end(), &keys_[1]) == reports_.end() &&
           std::chrono::steady_clock::now() < deadline) {
      io_.run_one_for(std::chrono::milliseconds(100));
    }
    std::vector<void*> got;
    got.swap(reports_);
    char sink[16];
    servers_[1].read_some(asio::buffer(sink));
    return got;
  }

  std::size_t ReportsOf(const std::vector<void*>& got, int i) {
    return static_cast<std::size_t>(std::count(got.begin(), got.end(), &keys_[i]));
  }

  asio::io_context io_;
  ReadyWatch watch_{io_};
  tcp::acceptor acceptor_{io_, {asio::ip::address_v4::loopback(), 0}};
  tcp::socket clients_[2]{tcp::socket(io_), tcp::socket(io_)};
  tcp::socket servers_[2]{tcp::socket(io_), tcp::socket(io_)};
  int keys_[2] = {0, 1};
  int quiet_ = 0;  // its address stands for a quiet call among the reports
  std::vector<void*> reports_;
};

TEST_F(ReadyWatchTest, EachArrivalIsReportedOnceAndUnreadBytesAreNotReportedAgain) {
  Send(0, "GET");
  auto got = ReportsUpToTheMarker();
  EXPECT_EQ(ReportsOf(got, 0), 1u);
  got = ReportsUpToTheMarker();  // the bytes are still unread
  EXPECT_EQ(ReportsOf(got, 0), 0u);
  // More bytes while the first are unread: reported, or a reader that read before they came
  // would wait for ever.
  Send(0, " /");
  got = ReportsUpToTheMarker();
  EXPECT_EQ(ReportsOf(got, 0), 1u);
}

TEST_F(ReadyWatchTest, ThePeersCloseIsReported) {
  clients_[0].close();
  EXPECT_EQ(ReportsOf(ReportsUpToTheMarker(), 0), 1u);
}

TEST_F(ReadyWatchTest, AForgottenOrClosedSocketIsNotReported) {
  watch_.Forget(servers_[0]);
  Send(0, "GET");
  EXPECT_EQ(ReportsOf(ReportsUpToTheMarker(), 0), 0u);

  // Closed with an arrival not yet reported: its key, which may be gone, is never given.
  ASSERT_TRUE(watch_.Add(servers_[0], &keys_[0]));
  Send(0, "GET");
  servers_[0].close();
  EXPECT_EQ(ReportsOf(ReportsUpToTheMarker(), 0), 0u);
}

// The server writes its held request-log lines when the reports run out: a burst's last report
// is followed by a quiet call before the thread waits, and none comes between reports that are
// taken together.
TEST_F(ReadyWatchTest, TheReportsRunningOutIsToldBeforeTheThreadWaits) {
  Send(0, "GET");
  // The handler that gave the marker looked on until the set was empty.
  const auto got = ReportsUpToTheMarker();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), &quiet_);
  EXPECT_EQ(ReportsOf(got, 0), 1u);
}

}  // namespace
}  // namespace web
