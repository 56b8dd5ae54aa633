#include "live/send_batch.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <string>
#include <vector>

namespace live {
namespace {

// The socket's send buffer in these cases: small, so that a large send fills it.
constexpr int kSmallBuffer = 4096;

enum class Peer { kReading, kClosed, kFull };
enum class Expect { kAll, kPart, kNoRoom, kFailed };

struct Pair {
  int ours = -1;
  int theirs = -1;
  ~Pair() {
    if (ours >= 0) ::close(ours);
    if (theirs >= 0) ::close(theirs);
  }
};

void Open(Pair& p, Peer peer) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  p.ours = fds[0];
  p.theirs = fds[1];
  ::setsockopt(p.ours, SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof kSmallBuffer);
  if (peer == Peer::kClosed) {
    ::close(p.theirs);
    p.theirs = -1;
  }
  if (peer == Peer::kFull) {
    const std::string fill(kSmallBuffer, 'f');
    while (::send(p.ours, fill.data(), fill.size(), MSG_DONTWAIT) > 0) {
    }
  }
}

std::string Received(int fd) {
  std::string got;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
    got.append(buffer, static_cast<std::size_t>(n));
  return got;
}

TEST(SendBatch, EachSendReportsWhatItsSocketTookInTheOrderAdded) {
  auto batch = SendBatch::Make();
  if (!batch) GTEST_SKIP() << "no batched sends here";
  const std::string small = "id: 1\nevent: readings\ndata: {}\n\n";
  const std::string large(1 << 20, 'x');
  struct Case {
    Peer peer;
    const std::string* bytes;
    Expect expect;
  };
  const std::vector<Case> cases = {
      {Peer::kReading, &small, Expect::kAll}, {Peer::kClosed, &small, Expect::kFailed},
      {Peer::kFull, &small, Expect::kNoRoom}, {Peer::kReading, &large, Expect::kPart},
      {Peer::kReading, &small, Expect::kAll},
  };
  // Twice: a ring used before gives the second batch's results, not the first's.
  for (int round = 0; round < 2; ++round) {
    std::vector<Pair> pairs(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      Open(pairs[i], cases[i].peer);
      batch->Add(pairs[i].ours, cases[i].bytes->data(), cases[i].bytes->size());
    }
    EXPECT_EQ(batch->Size(), cases.size());
    const std::vector<SendResult> results = batch->Flush();
    EXPECT_EQ(batch->Size(), 0u);
    ASSERT_EQ(results.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", case " << i);
      const SendResult& r = results[i];
      switch (cases[i].expect) {
        case Expect::kAll:
          EXPECT_FALSE(r.error);
          EXPECT_EQ(r.sent, cases[i].bytes->size());
          EXPECT_EQ(Received(pairs[i].theirs), *cases[i].bytes);
          break;
        case Expect::kPart:
          EXPECT_FALSE(r.error);
          EXPECT_GT(r.sent, 0u);
          EXPECT_LT(r.sent, cases[i].bytes->size());
          EXPECT_EQ(Received(pairs[i].theirs), cases[i].bytes->substr(0, r.sent));
          break;
        case Expect::kNoRoom:
          EXPECT_EQ(r.error, boost::asio::error::would_block);
          EXPECT_EQ(r.sent, 0u);
          break;
        case Expect::kFailed:
          EXPECT_TRUE(r.error);
          EXPECT_NE(r.error, boost::asio::error::would_block);
          EXPECT_EQ(r.sent, 0u);
          break;
      }
    }
  }
}

TEST(SendBatch, AFullBatchOnOneSocketArrivesInOrder) {
  auto batch = SendBatch::Make();
  if (!batch) GTEST_SKIP() << "no batched sends here";
  const std::string bytes = ": keep-alive\n\n";
  Pair pair;
  Open(pair, Peer::kReading);
  for (std::size_t i = 0; i < SendBatch::kCapacity; ++i)
    batch->Add(pair.ours, bytes.data(), bytes.size());
  const std::vector<SendResult> results = batch->Flush();
  ASSERT_EQ(results.size(), SendBatch::kCapacity);
  std::size_t sent = 0;
  for (const SendResult& r : results) sent += r.error ? 0 : r.sent;
  std::string expected;
  for (std::size_t i = 0; i < SendBatch::kCapacity; ++i) expected += bytes;
  // The socket's small buffer takes only part of them: what was reported sent arrived, in order.
  EXPECT_GT(sent, 0u);
  EXPECT_EQ(Received(pair.theirs), expected.substr(0, sent));
}

}  // namespace
}  // namespace live
