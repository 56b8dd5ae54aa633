#include "web/static_content.hpp"

#include "web/http_date.hpp"
#include "web/message.hpp"
#include "web/sniff.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <random>
#include <vector>

namespace web {
namespace {

using std::chrono::sys_seconds;

// Range specs beyond this many are not worth serving piecewise: the Range field is ignored and the
// whole content sent, so a hostile list cannot make us build a huge multipart body.
constexpr std::size_t kMaxRanges = 16;
// Random bytes in a multipart boundary: enough that it never occurs in the content by chance.
constexpr std::size_t kBoundaryBytes = 16;

constexpr std::string_view kOptionalWhitespace = " \t";

std::string_view TrimWhitespace(std::string_view s) {
  const auto first = s.find_first_not_of(kOptionalWhitespace);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kOptionalWhitespace);
  return s.substr(first, last - first + 1);
}

// All values of a header field that may be repeated, joined as one comma-separated list.
std::optional<std::string> ListField(const http::request_header<>& request, http::field name) {
  std::optional<std::string> joined;
  for (auto [it, end] = request.equal_range(name); it != end; ++it) {
    if (joined) {
      joined->append(",");
    } else {
      joined.emplace();
    }
    joined->append(it->value());
  }
  return joined;
}

std::optional<std::string_view> SingleField(const http::request_header<>& request,
                                            http::field name) {
  const auto it = request.find(name);
  if (it == request.end()) return std::nullopt;
  return TrimWhitespace(it->value());
}

// ---- Entity tags ----------------------------------------------------------------------------

struct EntityTag {
  bool weak = false;
  std::string_view opaque;  // with its quotes
};

// Splits off the entity-tag at the front of `s`; none when `s` does not begin with one.
std::optional<EntityTag> TakeEntityTag(std::string_view& s) {
  EntityTag tag;
  if (s.starts_with("W/")) {
    tag.weak = true;
    s.remove_prefix(2);
  }
  if (s.empty() || s.front() != '"') return std::nullopt;
  const auto close = s.find('"', 1);
  if (close == std::string_view::npos) return std::nullopt;
  tag.opaque = s.substr(0, close + 1);
  s.remove_prefix(close + 1);
  return tag;
}

std::optional<EntityTag> WholeEntityTag(std::string_view s) {
  auto tag = TakeEntityTag(s);
  if (!tag || !s.empty()) return std::nullopt;
  return tag;
}

bool StrongMatch(const EntityTag& a, const EntityTag& b) {
  return !a.weak && !b.weak && a.opaque == b.opaque;
}
bool WeakMatch(const EntityTag& a, const EntityTag& b) {
  return a.opaque == b.opaque;
}

// Whether the list value of If-Match or If-None-Match matches the current entity-tag.
// "*" matches any existing content; a malformed list matches nothing from the bad element on.
bool ListMatches(std::string_view list, std::optional<EntityTag> current, bool strong) {
  if (TrimWhitespace(list) == "*") return true;
  while (true) {
    while (!list.empty() && (list.front() == ',' || list.front() == ' ' || list.front() == '\t')) {
      list.remove_prefix(1);
    }
    if (list.empty()) return false;
    const auto tag = TakeEntityTag(list);
    if (!tag) return false;
    if (current && (strong ? StrongMatch(*tag, *current) : WeakMatch(*tag, *current))) return true;
  }
}

// ---- Preconditions ----------------------------------------------------------------------------

enum class Precondition { kProceed, kNotModified, kFailed };

bool IsGetOrHead(const http::request_header<>& request) {
  return request.method() == http::verb::get || request.method() == http::verb::head;
}

// The evaluation order of the conditional header fields: If-Match, else If-Unmodified-Since;
// then If-None-Match, else If-Modified-Since.
Precondition EvaluatePreconditions(const http::request_header<>& request,
                                   std::optional<EntityTag> current, sys_seconds modified) {
  if (const auto if_match = ListField(request, http::field::if_match)) {
    if (!ListMatches(*if_match, current, /*strong=*/true)) return Precondition::kFailed;
  } else if (const auto since = SingleField(request, http::field::if_unmodified_since)) {
    const auto date = ParseHttpDate(*since);
    if (date && modified > *date) return Precondition::kFailed;
  }

  if (const auto if_none_match = ListField(request, http::field::if_none_match)) {
    if (ListMatches(*if_none_match, current, /*strong=*/false)) {
      return IsGetOrHead(request) ? Precondition::kNotModified : Precondition::kFailed;
    }
  } else if (IsGetOrHead(request)) {
    if (const auto since = SingleField(request, http::field::if_modified_since)) {
      const auto date = ParseHttpDate(*since);
      if (date && modified <= *date) return Precondition::kNotModified;
    }
  }
  return Precondition::kProceed;
}

// Whether If-Range (when present) lets the Range field apply: a strong entity-tag match, or the
// exact Last-Modified date.
bool IfRangeHolds(const http::request_header<>& request, std::optional<EntityTag> current,
                  sys_seconds modified) {
  const auto value = SingleField(request, http::field::if_range);
  if (!value) return true;
  if (value->starts_with("W/") || value->starts_with("\"")) {
    const auto tag = WholeEntityTag(*value);
    return tag && current && StrongMatch(*tag, *current);
  }
  const auto date = ParseHttpDate(*value);
  return date && *date == modified;
}

// ---- Ranges -----------------------------------------------------------------------------------

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

enum class RangeVerdict { kIgnore, kUnsatisfiable, kServe };

struct RangePlan {
  RangeVerdict verdict = RangeVerdict::kIgnore;
  std::vector<ByteRange> ranges;
};

std::optional<std::uint64_t> ParseDigits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Plans the answer to a Range value for content of `size` bytes. Syntax we do not understand, a
// unit other than bytes, too many ranges, or ranges that together ask for more than the whole
// content (overlaps) are ignored: the whole content is served.
RangePlan PlanRanges(std::string_view value, std::uint64_t size) {
  RangePlan plan;
  const auto equals = value.find('=');
  if (equals == std::string_view::npos) return plan;
  if (!EqualsIgnoringCase(TrimWhitespace(value.substr(0, equals)), "bytes")) return plan;
  // Nothing of empty content can be cut out; it is sent whole.
  if (size == 0) return plan;

  std::size_t specs = 0;
  std::uint64_t total = 0;
  std::string_view rest = value.substr(equals + 1);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const auto spec = TrimWhitespace(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (spec.empty()) continue;
    if (++specs > kMaxRanges) return RangePlan{};

    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return RangePlan{};
    if (dash == 0) {
      const auto suffix = ParseDigits(spec.substr(1));
      if (!suffix) return RangePlan{};
      if (*suffix == 0) continue;  // unsatisfiable
      const auto length = std::min(*suffix, size);
      plan.ranges.push_back({size - length, length});
    } else {
      const auto first = ParseDigits(spec.substr(0, dash));
      if (!first) return RangePlan{};
      std::uint64_t last = size - 1;
      if (dash + 1 < spec.size()) {
        const auto given = ParseDigits(spec.substr(dash + 1));
        if (!given || *given < *first) return RangePlan{};
        last = std::min(*given, size - 1);
      }
      if (*first >= size) continue;  // unsatisfiable
      plan.ranges.push_back({*first, last - *first + 1});
    }
    total += plan.ranges.back().length;
  }
  if (specs == 0) return RangePlan{};
  if (plan.ranges.empty()) {
    plan.verdict = RangeVerdict::kUnsatisfiable;
    return plan;
  }
  if (total > size) return RangePlan{};
  plan.verdict = RangeVerdict::kServe;
  return plan;
}

std::string ContentRange(const ByteRange& r, std::uint64_t size) {
  return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.first + r.length - 1) + "/" +
         std::to_string(size);
}

std::string NewBoundary() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string boundary;
  for (std::size_t i = 0; i < kBoundaryBytes; ++i) {
    const auto byte = generator() & 0xff;
    boundary.push_back(kHex[byte >> 4]);
    boundary.push_back(kHex[byte & 0xf]);
  }
  return boundary;
}

std::string MultipartBody(std::string_view bytes, const std::vector<ByteRange>& ranges,
                          std::string_view boundary, std::string_view content_type) {
  std::string body;
  for (const auto& r : ranges) {
    body.append(body.empty() ? "--" : "\r\n--").append(boundary).append("\r\n");
    if (!content_type.empty()) body.append("Content-Type: ").append(content_type).append("\r\n");
    body.append("Content-Range: ").append(ContentRange(r, bytes.size())).append("\r\n\r\n");
    body.append(bytes.substr(r.first, r.length));
  }
  body.append("\r\n--").append(boundary).append("--\r\n");
  return body;
}

// ---- Answers ----------------------------------------------------------------------------------

// The body goes out with its length; a HEAD answer announces the length and carries no body.
void SetBody(Answer& answer, const http::request_header<>& request,
             std::variant<std::string_view, std::string> body) {
  const auto length = std::visit([](const auto& b) { return b.size(); }, body);
  answer.headers.set(http::field::content_length, std::to_string(length));
  if (request.method() == http::verb::head) {
    answer.body = std::string_view();
  } else {
    answer.body = std::move(body);
  }
}

}  // namespace

Answer ServeContent(const http::request_header<>& request, const StaticFile& file,
                    const ServeOptions& options) {
  Answer answer;
  const auto modified = std::chrono::floor<std::chrono::seconds>(file.modified);
  const auto current = options.etag.empty() ? std::nullopt : WholeEntityTag(options.etag);
  if (!options.etag.empty()) answer.headers.set(http::field::etag, options.etag);
  answer.headers.set(http::field::last_modified, FormatHttpDate(modified));

  switch (EvaluatePreconditions(request, current, modified)) {
    case Precondition::kNotModified:
      // A 304 describes the cached copy; with an entity-tag the date adds nothing.
      if (current) answer.headers.erase(http::field::last_modified);
      answer.status = http::status::not_modified;
      return answer;
    case Precondition::kFailed:
      answer.status = http::status::precondition_failed;
      answer.headers.set(http::field::content_length, "0");
      return answer;
    case Precondition::kProceed:
      break;
  }

  std::string content_type = options.content_type;
  if (content_type.empty()) content_type = TypeByExtension(file.name);
  if (content_type.empty()) content_type = SniffContentType(file.bytes);
  answer.headers.set(http::field::accept_ranges, "bytes");

  const auto size = static_cast<std::uint64_t>(file.bytes.size());
  RangePlan plan;
  if (request.method() == http::verb::get) {
    if (const auto range = SingleField(request, http::field::range);
        range && IfRangeHolds(request, current, modified)) {
      plan = PlanRanges(*range, size);
    }
  }

  switch (plan.verdict) {
    case RangeVerdict::kIgnore:
      answer.headers.set(http::field::content_type, content_type);
      SetBody(answer, request, file.bytes);
      return answer;
    case RangeVerdict::kUnsatisfiable: {
      answer.status = http::status::range_not_satisfiable;
      answer.headers.set(http::field::content_range, "bytes */" + std::to_string(size));
      answer.headers.set(http::field::content_type, "text/plain; charset=utf-8");
      SetBody(answer, request, std::string_view("Range Not Satisfiable"));
      return answer;
    }
    case RangeVerdict::kServe:
      break;
  }

  answer.status = http::status::partial_content;
  if (plan.ranges.size() == 1) {
    const auto& r = plan.ranges.front();
    answer.headers.set(http::field::content_range, ContentRange(r, size));
    answer.headers.set(http::field::content_type, content_type);
    SetBody(answer, request, file.bytes.substr(r.first, r.length));
    return answer;
  }
  const auto boundary = NewBoundary();
  answer.headers.set(http::field::content_type, "multipart/byteranges; boundary=" + boundary);
  SetBody(answer, request, MultipartBody(file.bytes, plan.ranges, boundary, content_type));
  return answer;
}

// ---- Content types ----------------------------------------------------------------------------

std::string_view TypeByExtension(std::string_view name) {
  struct Entry {
    std::string_view extension;
    std::string_view type;
  };
  // The common web types, as the system's MIME tables list them; text types state UTF-8.
  static constexpr std::array<Entry, 14> kTypes{{
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
  }};
  const auto slash = name.find_last_of('/');
  const auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = base.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  const auto extension = base.substr(dot);
  for (const auto& entry : kTypes) {
    if (EqualsIgnoringCase(entry.extension, extension)) return entry.type;
  }
  return {};
}

}  // namespace web
