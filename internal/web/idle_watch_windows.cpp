#include "web/idle_watch.hpp"

namespace web {

// The completion port keeps no record per socket, so Windows has nothing to gain from parking.
struct IdleWatch::Impl {};

IdleWatch::IdleWatch(boost::asio::io_context&) : impl_(std::make_unique<Impl>()) {}
IdleWatch::~IdleWatch() = default;

bool IdleWatch::Supported() const {
  return false;
}

bool IdleWatch::Watch(Descriptor) {
  return false;
}

void IdleWatch::OnReady(std::function<void(Descriptor)>) {}

}  // namespace web
