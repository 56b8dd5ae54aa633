#pragma once
// Long-lived answers (an event stream): the handler asks for one, the answer's head goes out
// without a Content-Length and with "Connection: close" (the body ends when the connection does),
// and the server then hands the connection to the stream's owner instead of reading a further
// request on it.

#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>

namespace web {

// A connection given to a stream. Its socket belongs to one serving thread: use it, and drop this
// object (which closes it), only from handlers run by the socket's executor.
class StreamedConnection {
 public:
  virtual ~StreamedConnection() = default;
  virtual boost::asio::ip::tcp::socket& Socket() = 0;
};

// Called on the connection's serving thread once the head (and any body written so far) is out.
using StreamStart = std::function<void(std::unique_ptr<StreamedConnection>)>;

}  // namespace web
