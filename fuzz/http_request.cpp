// Whole requests as bytes from the wire: Beast's request parser with the server's limits, then
// the engine with the program's own routes, request log and failure guard, answered in memory.
// Several requests in one input run one after another, as on a kept-alive connection.

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/checks.hpp"
#include "controllers/controllers.hpp"
#include "device/engine.hpp"
#include "logging/log.hpp"
#include "swaggerui/route.hpp"
#include "web/engine.hpp"
#include "web/failure_guard.hpp"
#include "web/request_log.hpp"
#include "web/wire_request.hpp"

namespace {

using fuzzcheck::Require;
namespace http = boost::beast::http;

// A connection's worth of requests; more adds run time, not paths.
constexpr int kMaxRequests = 8;

// Set by the failure guard's writer: any report means a handler failed on this input.
std::string* failure_report = nullptr;

const web::Engine& TheEngine() {
  static const web::Engine* engine = [] {
    // The engine's log notes (a dropped query pair, ...) would only slow the runs down.
    logging::SetSinkForTesting([](std::string_view) {});
    // The store holds a few sensors, with names and values that need escaping in JSON.
    const std::vector<std::string> names = {"T1", "Hum", "P\xc3\xa4", "x\"<\\\x01\xff", " "};
    device::putFreshRings(names);
    timefmt::TimePoint t;
    t.seconds = 1'700'000'000;
    for (int i = 0; i < 3; ++i) {
      t.seconds += 5;
      device::addSensorValuesToStorage(
          names, {"21.5", "48", "\xe2\x82\xac", "\xc0\xaf\"\n", std::to_string(i)}, t);
    }
    static std::string report;
    failure_report = &report;
    auto* e = new web::Engine;
    e->Use(web::RequestLog(web::RequestLogOptions{
        false, [](std::string_view line) { Require(!line.empty(), "an empty log line"); }}));
    e->Use(web::FailureGuard(
        web::FailureGuardOptions{[](std::string_view text) { failure_report->append(text); }}));
    controllers::Router(*e);
    e->GET("/swagger/*any", swaggerui::ApiBrowserHandler("http://127.0.0.1:8080/swagger/doc.json"));
    return e;
  }();
  return *engine;
}

std::uint64_t Number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  Require(ec == std::errc() && end == text.data() + text.size(), "not a number", text);
  return value;
}

void CheckAnswer(const web::Request& request, const web::RecordedAnswer& answer) {
  Require(failure_report->empty(), "the failure guard reported", *failure_report);
  Require(answer.status >= 200 && answer.status <= 599, "an answer without a sane status",
          answer.wire.substr(0, 100));
  Require(answer.status != 500, "a 500 answer", answer.wire.substr(0, 300));
  Require(answer.wire.starts_with("HTTP/1.1 ") || answer.wire.starts_with("HTTP/1.0 "),
          "a status line without the version");

  const std::string_view head =
      std::string_view(answer.wire).substr(0, answer.wire.find("\r\n\r\n"));
  for (const auto& [name, value] : answer.headers.Fields()) {
    Require(!name.empty() && !fuzzcheck::HasLineBreak(name) && !fuzzcheck::HasLineBreak(value),
            "a broken header field", head);
  }
  const std::string_view location = answer.headers.Get("Location");
  if (answer.headers.Has("Location")) {
    Require(location.starts_with("/") &&
                (location.size() == 1 || (location[1] != '/' && location[1] != '\\')),
            "a Location that leaves the site", location);
  }

  const bool head_request = request.method == "HEAD";
  const bool bodiless = answer.status == 304 || answer.status == 204;
  if (bodiless || head_request) {
    Require(answer.body.empty(), "a body where none may be", head);
  }
  if (!bodiless && !head_request) {
    Require(answer.headers.Has("Content-Length"), "no Content-Length", head);
    Require(Number(answer.headers.Get("Content-Length")) == answer.body.size(),
            "Content-Length is not the body's", head);
  }
  if (!head_request && answer.headers.Get("Content-Type").starts_with("application/json")) {
    Require(fuzzcheck::IsWellFormedJson(answer.body), "a JSON answer that is not JSON",
            answer.body);
  }
}

// Feeds the parser what is left of the input, as the server's reads would from a socket that
// closes after the last byte, until the head or the whole request is parsed: parse while bytes are
// left and the parser takes some, then the close. Gives the bytes it took.
std::size_t Parse(web::RequestParser& parser, std::string_view bytes, bool whole,
                  boost::system::error_code& ec) {
  std::size_t used = 0;
  parser.eager(whole);
  while (!(whole ? parser.is_done() : parser.is_header_done())) {
    std::size_t n = 0;
    if (used < bytes.size()) {
      n = web::ParseBuffered(parser, bytes.substr(used), ec);
      used += n;
      if (ec == http::error::need_more) ec = {};
      if (ec) return used;
    }
    if (n == 0) {
      // Nothing more to take: the client closed, and the parser decides what that means.
      parser.put_eof(ec);
      if (!ec && !parser.is_done()) ec = http::error::partial_message;
      return used;
    }
  }
  return used;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const web::Engine& engine = TheEngine();
  std::string_view rest(reinterpret_cast<const char*>(data), size);

  for (int i = 0; i < kMaxRequests && !rest.empty(); ++i) {
    web::RequestParser parser;
    web::LimitRequestParser(parser);
    boost::system::error_code ec;
    rest.remove_prefix(Parse(parser, rest, /*whole=*/false, ec));
    if (!ec) {
      const int status = web::HeadRefusal(parser);
      Require(status == 0 || status == 400 || status == 431 || status == 501 || status == 505,
              "an unexpected refusal of the head", std::to_string(status));
      if (status != 0) return 0;
    }
    const std::size_t head_fields = ec ? 0 : web::HeadFieldCount(parser);
    if (!ec) rest.remove_prefix(Parse(parser, rest, /*whole=*/true, ec));
    if (ec) {
      const int status = web::RefusalStatus(ec);
      Require(status == 0 || status == 400 || status == 413 || status == 431,
              "an unexpected refusal", ec.message());
      return 0;
    }
    if (web::BodyRefusal(parser, head_fields) != 0) return 0;  // 431

    web::Request request;
    web::FillRequest(request, parser.release(), head_fields);
    failure_report->clear();
    const web::RecordedAnswer answer = engine.Handle(request, "192.0.2.7:40000");
    CheckAnswer(request, answer);
    if (answer.close) return 0;
  }
  return 0;
}
