#pragma once
// Query strings: "&"-separated name=value pairs, percent-decoded with "+" as a blank.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

class Query {
 public:
  // A pair holding ";" is dropped whole (a semicolon no longer separates pairs), as is an empty
  // pair and one with a malformed percent escape; the others keep their order.
  static Query Parse(std::string_view raw);

  // Every value of `name`, in query order.
  std::vector<std::string_view> Values(std::string_view name) const;

  const std::vector<std::pair<std::string, std::string>>& Pairs() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

}  // namespace web
