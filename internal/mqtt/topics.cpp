#include "mqtt/topics.hpp"

#include "unicode/utf8.hpp"

namespace mqtt {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

// Code points a broker refuses in a topic besides those below 0x20: DEL and the C1 controls, and
// the non-characters.
bool Refused(char32_t c) {
  return (c >= 0x7F && c <= 0x9F) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

bool NeedsEscape(char32_t c) {
  return c < 0x20 || c == '/' || c == '+' || c == '#' || c == '%' || Refused(c);
}

void AppendEscaped(std::string& out, std::string_view bytes) {
  for (unsigned char b : bytes) {
    out.push_back('%');
    out.push_back(kUpperHex[b >> 4]);
    out.push_back(kUpperHex[b & 0xF]);
  }
}

}  // namespace

std::string EscapeLevel(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    const unicode::Decoded d = unicode::DecodeUtf8(name);
    const std::size_t length = d.length == 0 ? 1 : d.length;
    if (d.length == 0 || NeedsEscape(d.c)) {
      AppendEscaped(out, name.substr(0, length));
    } else {
      out.append(name.substr(0, length));
    }
    name.remove_prefix(length);
  }
  return out;
}

bool IsPublishablePrefix(std::string_view prefix) {
  if (prefix.empty()) return false;
  // "/" separates the levels the user chose, and "%" is the user's own: only names are escaped.
  for (std::size_t i = 0; i < prefix.size();) {
    const unicode::Decoded d = unicode::DecodeUtf8(prefix.substr(i));
    if (d.length == 0 || (d.c != '/' && d.c != '%' && NeedsEscape(d.c))) return false;
    i += d.length;
  }
  return true;
}

std::string StatusTopic(std::string_view prefix) {
  return std::string(prefix) + "/status";
}

std::string SensorTopic(std::string_view prefix, std::string_view name) {
  return std::string(prefix) + "/sensors/" + EscapeLevel(name);
}

std::string NodeId(std::string_view client_id) {
  std::string out(client_id);
  for (char& c : out) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    if (!kept) c = '_';
  }
  return out;
}

std::string ObjectId(std::string_view name) {
  std::string out;
  out.reserve(name.size() * 2);
  for (unsigned char b : name) {
    out.push_back(kLowerHex[b >> 4]);
    out.push_back(kLowerHex[b & 0xF]);
  }
  return out;
}

std::string DiscoveryTopic(std::string_view discovery_prefix, std::string_view node,
                           std::string_view object) {
  return std::string(discovery_prefix) + "/sensor/" + std::string(node) + "/" +
         std::string(object) + "/config";
}

}  // namespace mqtt
