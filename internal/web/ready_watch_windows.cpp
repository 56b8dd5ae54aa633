#include "web/ready_watch.hpp"

namespace web {

// A completion port reads only when bytes are there: there is no read for nothing to spare.
struct ReadyWatch::Impl {};

ReadyWatch::ReadyWatch(boost::asio::io_context&) : impl_(std::make_unique<Impl>()) {}
ReadyWatch::~ReadyWatch() = default;

bool ReadyWatch::Add(tcp::socket&, void*) {
  return false;
}

void ReadyWatch::Forget(tcp::socket&) {}

void ReadyWatch::OnReady(std::function<void(void*)>, std::function<void()>) {}

}  // namespace web
