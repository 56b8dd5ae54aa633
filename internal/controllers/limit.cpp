#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

#include "controllers/controllers.hpp"

namespace controllers {
namespace {

// The limit when the request gives none that can be used; as many readings as a ring holds.
constexpr std::int64_t kDefaultLimit = 20;

std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax + 1) return std::nullopt;
  return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                               : -static_cast<std::int64_t>(magnitude);
}

}  // namespace

std::int64_t getLimit(web::Context& c) {
  const auto values = c.QueryValues("limit");
  if (values.empty()) return kDefaultLimit;
  const auto limit = ParseDecimal(values.front());
  if (!limit || *limit < 0) return kDefaultLimit;
  return *limit;
}

}  // namespace controllers
