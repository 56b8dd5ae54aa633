#include "live/send_batch.hpp"

namespace live {

// Windows has no batch of sends that Windows 7 offers: each send is made on its own.
struct SendBatch::Impl {
  std::vector<SendResult> results;
};

std::unique_ptr<SendBatch> SendBatch::Make() {
  return nullptr;
}

SendBatch::SendBatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SendBatch::~SendBatch() = default;

void SendBatch::Add(Handle, const void*, std::size_t) {}

std::size_t SendBatch::Size() const {
  return 0;
}

const std::vector<SendResult>& SendBatch::Flush() {
  return impl_->results;
}

}  // namespace live
