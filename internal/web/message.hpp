#pragma once
// The HTTP messages as the engine and the handlers see them: plain values, free of the socket
// library, so the whole request path can run in memory.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

// Header fields in the order they came or were set; names compare without regard to case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of the field, or empty when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field of that name by one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Remove(std::string_view name);
  // Removes every field; the list keeps its room.
  void Clear() { fields_.clear(); }

  const std::vector<Field>& Fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

// ASCII letters' case aside. Inline: answering a request compares field names a dozen times.
inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;  // mostly written alike: one vectorised compare
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

struct Request {
  std::string method;      // as sent, e.g. "GET"
  std::string target;      // the raw request target, query included
  unsigned version = 11;   // 10 or 11
  bool keep_alive = true;  // what the request asks for (version and Connection field)
  Headers headers;
  std::string body;
};

// The buffered answer a handler builds; written to the client in one piece.
class Response {
 public:
  int status = 200;
  Headers headers;

  std::string_view Body() const { return borrowed_ ? borrowed_body_ : owned_body_; }
  void AppendBody(std::string_view bytes);
  // Serves bytes that live until the program ends (e.g. files fixed at start) without copying.
  void SetStaticBody(std::string_view bytes);
  // Serves shared bytes without copying; the answer keeps them alive until it is dropped.
  void SetSharedBody(std::shared_ptr<const std::string> bytes);
  void ClearBody();

 private:
  std::string owned_body_;
  std::string_view borrowed_body_;
  std::shared_ptr<const std::string> shared_body_;  // what borrowed_body_ views, when shared
  bool borrowed_ = false;
};

// The reason phrase of a status code ("OK", "Not Found"), empty for unknown codes.
std::string_view StatusText(int status);

}  // namespace web
