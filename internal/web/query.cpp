#include "web/query.hpp"

#include "web/url.hpp"

namespace web {

Query Query::Parse(std::string_view raw) {
  Query query;
  while (!raw.empty()) {
    const auto amp = raw.find('&');
    const std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const auto equals = pair.find('=');
    auto name = PercentDecode(pair.substr(0, equals), /*plus_is_blank=*/true);
    auto value = PercentDecode(
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
    if (!name || !value) continue;
    query.pairs_.emplace_back(std::move(*name), std::move(*value));
  }
  return query;
}

std::vector<std::string_view> Query::Values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [n, v] : pairs_)
    if (n == name) values.push_back(v);
  return values;
}

}  // namespace web
