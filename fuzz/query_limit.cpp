// The query string: Query::Parse on the raw text after "?", and getLimit on the same text as the
// sensor handlers see it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/checks.hpp"
#include "controllers/controllers.hpp"
#include "logging/log.hpp"
#include "web/context.hpp"
#include "web/query.hpp"

namespace {

using fuzzcheck::Require;

// getLimit never writes an answer; a transport that would accept one keeps the context whole.
class NoTransport final : public web::Transport {
 public:
  boost::asio::awaitable<std::optional<web::NetworkError>> Send(std::string_view,
                                                                std::string_view) override {
    co_return std::nullopt;
  }
};

// The canonical decimal text of a limit: no sign, no leading zeros. A used limit is never
// negative, so a "-" can only stand before zero.
std::string Canonical(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  const auto first = text.find_first_not_of('0');
  return first == std::string_view::npos ? "0" : std::string(text.substr(first));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The query's log notes (a dropped pair, ...) would only slow the runs down.
  logging::SetSinkForTesting([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);

  const web::Query query = web::Query::Parse(raw);
  std::size_t ampersands = 0;
  for (const char c : raw) ampersands += c == '&';
  Require(query.Pairs().size() <= ampersands + 1, "more pairs than the text has", raw);
  for (const auto& [name, value] : query.Pairs()) {
    const auto values = query.Values(name);
    Require(!values.empty(), "a parsed name has no values", name);
  }

  web::Request request;
  request.method = "GET";
  request.target = "/sensors?" + std::string(raw);
  NoTransport transport;
  web::Context context(request, "/sensors", std::string(raw), "127.0.0.1:1", transport);
  const std::int64_t limit = controllers::getLimit(context);
  Require(limit >= 0, "a negative limit");

  const auto given = query.Values("limit");
  if (given.empty()) {
    Require(limit == 20, "no limit given but not the default");
  } else if (limit != 20) {
    // Any other number must be exactly what the first value says.
    Require(Canonical(given.front()) == std::to_string(limit), "limit differs from its text",
            given.front());
  }
  return 0;
}
