/*
 * Carries one request through its stages to the handler and writes the buffered answer. Next and
 * TryNextAtOnce share next_stage_, aborted_ and handler_ran_, so the handler runs at most once
 * whichever call reaches it. SetChain must come first, or nothing runs.
 */
#include "web/context.hpp"

#include "web/response_head.hpp"

namespace web {

Context::Context(const Request& request, std::string path, std::string raw_query,
                 std::string_view remote_address, Transport& transport)
    : request_(request),
      path_(std::move(path)),
      raw_query_(std::move(raw_query)),
      remote_address_(remote_address),
      transport_(transport),
      must_close_(!request.keep_alive) {}

std::string_view Context::Param(std::string_view name) const {
  for (const auto& [n, v] : params_)
    if (n == name) return v;
  return {};
}

std::vector<std::string_view> Context::QueryValues(std::string_view name) {
  if (!query_) query_ = Query::Parse(raw_query_);
  return query_->Values(name);
}

const Middleware* Context::TakeStage() {
  if (aborted_ || middlewares_ == nullptr || next_stage_ >= middlewares_->size()) return nullptr;
  // The index moves before the stage runs, so a stage that awaits Next goes on with its successor,
  // not itself.
  return &(*middlewares_)[next_stage_++];
}

bool Context::TryNextAtOnce() {
  if (!aborted_ && middlewares_ != nullptr && next_stage_ < middlewares_->size()) return false;
  if (!aborted_ && !handler_ran_ && handler_ != nullptr && *handler_) {
    // Set before the call, so a handler that throws is not run again.
    handler_ran_ = true;
    (*handler_)(*this);
  }
  return true;
}

Task Context::Next() {
  while (const Middleware* stage = TakeStage()) co_await (*stage)(*this);
  TryNextAtOnce();
}

Task Context::Flush() {
  if (written_) co_return;
  // Set before writing, so a failed answer is never sent a second time.
  written_ = true;
  if (EqualsIgnoringCase(response_.headers.Get("Connection"), "close")) must_close_ = true;
  AnswerShape shape = ShapeOf(request_, response_);
  // A stream's body ends with the connection: no length to give.
  if (stream_) shape.content_length = false;
  std::string& head = transport_.HeadBuffer();
  head.clear();
  AppendHead(head, request_, response_, shape, must_close_);
  std::string_view head_left = head;
  std::string_view body_left = shape.send_body ? response_.Body() : std::string_view();
  // SendNow shortens both views; Send gets only what is left. The head buffer must stay unchanged
  // until then, since head_left points into it.
  auto failure = transport_.SendNow(head_left, body_left);
  if (!failure && head_left.size() + body_left.size() > 0)
    failure = co_await transport_.Send(head_left, body_left);
  if (failure) {
    must_close_ = true;
    throw WriteFailure(*failure);
  }
  if (stream_) transport_.SetStream(std::exchange(stream_, nullptr));
}

}  // namespace web
