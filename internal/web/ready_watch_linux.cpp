#include <boost/asio/post.hpp>

#include "web/epoll_set_linux.hpp"
#include "web/ready_watch.hpp"

namespace web {

namespace {
// Reports one turn takes, in as many looks as they need, before the context's other handlers and
// its reactor get their turn. Each request served in a turn keeps a small block (its coroutine's
// end) until the turn is over, so this also bounds what a burst leaves scattered in the heap.
constexpr int kReportsPerTurn = EpollSet::kReportsPerLook;
}  // namespace

// Touched only by the thread that runs the context.
struct ReadyWatch::Impl {
  explicit Impl(boost::asio::io_context& context) : io(context), set(context) {}

  // Takes the reports while there are any, then waits through the reactor for more. Re-arming that
  // wait costs a system call, so a busy thread looks at the set itself instead, and arms the wait
  // only once a look finds nothing.
  void Turn() {
    for (int taken = 0; taken < kReportsPerTurn;) {
      const int n = set.Look([this](const epoll_event& event) { ready(event.data.ptr); });
      taken += n;
      if (n == 0) {
        if (quiet) quiet();
        set.AwaitReports([this] { Turn(); });
        return;
      }
    }
    boost::asio::post(io, [this] { Turn(); });
  }

  boost::asio::io_context& io;
  EpollSet set;  // the watched sockets
  std::function<void(void*)> ready;
  std::function<void()> quiet;
};

ReadyWatch::ReadyWatch(boost::asio::io_context& io) : impl_(std::make_unique<Impl>(io)) {}
ReadyWatch::~ReadyWatch() = default;

bool ReadyWatch::Add(tcp::socket& socket, void* key) {
  if (!socket.is_open()) return false;
  epoll_event event{};
  // Edge-triggered: one report per arrival, none again for bytes already reported.
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  event.data.ptr = key;
  return impl_->set.Control(EPOLL_CTL_ADD, socket.native_handle(), &event);
}

void ReadyWatch::Forget(tcp::socket& socket) {
  if (socket.is_open()) impl_->set.Control(EPOLL_CTL_DEL, socket.native_handle(), nullptr);
}

void ReadyWatch::OnReady(std::function<void(void*)> ready, std::function<void()> quiet) {
  impl_->ready = std::move(ready);
  impl_->quiet = std::move(quiet);
  if (impl_->set.IsOpen()) impl_->set.AwaitReports([impl = impl_.get()] { impl->Turn(); });
}

}  // namespace web
