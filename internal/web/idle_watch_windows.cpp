#include "web/idle_watch.hpp"

#include <boost/asio/error.hpp>

namespace web {

// The completion port keeps no record per socket, so Windows has nothing to gain from parking.
struct IdleWatch::Impl {};

IdleWatch::IdleWatch(boost::asio::io_context&) : impl_(std::make_unique<Impl>()) {}
IdleWatch::~IdleWatch() = default;

std::optional<IdleWatch::Ticket> IdleWatch::Park(tcp::socket&) {
  return std::nullopt;
}

boost::system::error_code IdleWatch::Unpark(Ticket, tcp, tcp::socket&) {
  return boost::asio::error::operation_not_supported;
}

void IdleWatch::Close(Ticket) {}

void IdleWatch::OnReady(std::function<void(Ticket)>) {}

}  // namespace web
