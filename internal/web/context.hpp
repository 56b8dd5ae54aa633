#pragma once
// The per-request context: the request, the buffered answer, path and query parameters, the
// handler chain and the errors attached while handling. Made by the engine, dropped after the
// request; used by one task at a time.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/message.hpp"
#include "web/query.hpp"
#include "web/stream.hpp"

namespace web {

class Context;

using Task = boost::asio::awaitable<void>;
// A route's own handler: plain and synchronous, it answers into the buffered response.
using Handler = std::function<void(Context&)>;
// A stage wrapped around the rest of the chain; it runs the rest with `co_await context.Next()`.
using Middleware = std::function<Task(Context&)>;
using Params = std::vector<std::pair<std::string, std::string>>;

// A failed network operation, told as "<op> tcp <local>-><remote>: <syscall>: <system message>".
struct NetworkError {
  std::string message;
  bool broken_connection = false;  // the peer has gone: broken pipe or connection reset
};

// Where an answer goes: a client connection, or memory in tests.
class Transport {
 public:
  virtual ~Transport() = default;
  // Writes what the connection takes at once, without waiting, and takes that off the front of
  // `head` and `body`: a whole answer mostly, which then needs no coroutine to send it. Nothing on
  // success, as far as it went. Some transports write nothing here.
  virtual std::optional<NetworkError> SendNow(std::string_view& /*head*/,
                                              std::string_view& /*body*/) {
    return std::nullopt;
  }
  // Writes the head, then the body. Nothing on success.
  virtual boost::asio::awaitable<std::optional<NetworkError>> Send(std::string_view head,
                                                                   std::string_view body) = 0;

  // Room for the heads of this transport's answers, one at a time: kept with the connection, so
  // its capacity is reused from one answer to the next.
  std::string& HeadBuffer() { return head_buffer_; }

  // A stream whose head went out on this transport; the server takes it to hand the connection
  // over (see web/stream.hpp).
  void SetStream(StreamStart start) { stream_ = std::move(start); }
  StreamStart TakeStream() { return std::exchange(stream_, nullptr); }

 private:
  std::string head_buffer_;
  StreamStart stream_;
};

// Thrown by Flush when the answer could not be written.
class WriteFailure : public std::runtime_error {
 public:
  explicit WriteFailure(const NetworkError& e)
      : std::runtime_error(e.message), broken_connection_(e.broken_connection) {}
  bool BrokenConnection() const { return broken_connection_; }

 private:
  bool broken_connection_;
};

class Context {
 public:
  Context(const Request& request, std::string path, std::string raw_query,
          std::string_view remote_address, Transport& transport);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const Request& Req() const { return request_; }
  const std::string& Path() const { return path_; }                     // percent-decoded
  const std::string& RawQuery() const { return raw_query_; }            // as sent
  const std::string& RemoteAddress() const { return remote_address_; }  // "ip:port"

  // The path parameter `name` (":name" or "*name" in the route); empty when absent.
  std::string_view Param(std::string_view name) const;
  // Every value of the query parameter, in order; the query is parsed at first use.
  std::vector<std::string_view> QueryValues(std::string_view name);

  Response& Resp() { return response_; }
  void Status(int status) { response_.status = status; }
  int StatusCode() const { return response_.status; }
  void SetHeader(std::string_view name, std::string_view value) {
    response_.headers.Set(name, value);
  }
  // Appends to the buffered body.
  void Write(std::string_view bytes) { response_.AppendBody(bytes); }
  // Answers with bytes that live until the program ends, without copying them.
  void WriteStatic(std::string_view bytes) { response_.SetStaticBody(bytes); }
  // Answers with shared bytes without copying them; like Write when a body was written before.
  void WriteShared(std::shared_ptr<const std::string> bytes) {
    if (BodySize() == 0) {
      response_.SetSharedBody(std::move(bytes));
    } else if (bytes) {
      Write(*bytes);
    }
  }
  // Makes the answer a stream (see web/stream.hpp): `start` gets the connection once the head is
  // written.
  void StreamAfterHead(StreamStart start) {
    stream_ = std::move(start);
    must_close_ = true;
  }
  bool Streamed() const { return static_cast<bool>(stream_); }
  // The body size the answer has (or would have) on the wire.
  std::size_t BodySize() const { return response_.Body().size(); }

  // Stops the chain: stages not yet run are skipped.
  void Abort() { aborted_ = true; }
  bool IsAborted() const { return aborted_; }

  void AttachError(std::string message) { errors_.push_back(std::move(message)); }
  const std::vector<std::string>& Errors() const { return errors_; }

  // Runs the rest of the chain.
  Task Next();
  // Runs the rest of the chain when it is only the handler, as it is for the last stage, without a
  // coroutine to await: true then. False when stages are left, which `co_await Next()` runs.
  bool TryNextAtOnce();
  // Writes the buffered answer, once; throws WriteFailure when the write fails.
  Task Flush();
  // True once the answer has begun to go out (whether or not all of it arrived).
  bool Written() const { return written_; }
  // True when the connection cannot carry another request after this one.
  bool MustClose() const { return must_close_; }
  void SetMustClose() { must_close_ = true; }

  // Engine side.
  void SetParams(Params params) { params_ = std::move(params); }
  void SetChain(const std::vector<Middleware>* middlewares, const Handler* handler) {
    middlewares_ = middlewares;
    handler_ = handler;
  }
  // The next stage of the chain to run, taken; nothing when none is left or the chain was stopped.
  const Middleware* TakeStage();

 private:
  const Request& request_;
  std::string path_;
  std::string raw_query_;
  std::string remote_address_;
  Transport& transport_;
  Params params_;
  std::optional<Query> query_;
  Response response_;
  std::vector<std::string> errors_;
  const std::vector<Middleware>* middlewares_ = nullptr;
  const Handler* handler_ = nullptr;
  std::size_t next_stage_ = 0;
  bool handler_ran_ = false;
  bool aborted_ = false;
  bool written_ = false;
  bool must_close_ = false;
  StreamStart stream_;  // set for a long-lived answer
};

}  // namespace web
