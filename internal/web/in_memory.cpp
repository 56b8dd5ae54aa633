// Engine::Handle: one request through the whole engine without a socket, for tests and fuzzing.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>

#include "web/engine.hpp"

namespace web {
namespace {

class MemoryTransport : public Transport {
 public:
  MemoryTransport(std::string& wire, std::optional<NetworkError> failure)
      : wire_(wire), failure_(std::move(failure)) {}

  boost::asio::awaitable<std::optional<NetworkError>> Send(std::string_view head,
                                                           std::string_view body) override {
    if (failure_) co_return failure_;
    wire_.append(head);
    wire_.append(body);
    co_return std::nullopt;
  }

 private:
  std::string& wire_;
  std::optional<NetworkError> failure_;
};

// Reads back the status line, the fields and the body of one answer.
void ReadBack(RecordedAnswer& answer) {
  const auto head_end = answer.wire.find("\r\n\r\n");
  if (head_end == std::string::npos || answer.wire.size() < 12) return;
  answer.status = std::stoi(answer.wire.substr(9, 3));
  std::string_view head = std::string_view(answer.wire).substr(0, head_end + 2);
  head.remove_prefix(head.find("\r\n") + 2);
  while (!head.empty()) {
    const auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const auto colon = line.find(": ");
    answer.headers.Add(line.substr(0, colon), line.substr(colon + 2));
    head.remove_prefix(line_end + 2);
  }
  answer.body = answer.wire.substr(head_end + 4);
}

}  // namespace

RecordedAnswer Engine::Handle(const Request& request, std::string_view remote_address,
                              std::optional<NetworkError> write_failure) const {
  RecordedAnswer answer;
  MemoryTransport transport(answer.wire, std::move(write_failure));
  boost::asio::io_context io;
  std::exception_ptr escaped;
  boost::asio::co_spawn(io, Serve(request, remote_address, transport),
                        [&](std::exception_ptr e, bool close) {
                          escaped = e;
                          answer.close = close;
                        });
  io.run();
  if (escaped) std::rethrow_exception(escaped);
  ReadBack(answer);
  return answer;
}

}  // namespace web
