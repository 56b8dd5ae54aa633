#include "config/yaml_tree.hpp"

#include <yaml.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

namespace config::yaml {
namespace {

// libyaml's text for input that ends inside an unfinished token, such as an unclosed quote.
constexpr std::string_view kEndOfStreamProblem = "found unexpected end of stream";

class Parser {
 public:
  explicit Parser(std::string_view bytes) {
    ready_ = yaml_parser_initialize(&parser_) != 0;
    if (ready_) {
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(bytes.data()),
                                   bytes.size());
    }
  }
  ~Parser() {
    if (ready_) yaml_parser_delete(&parser_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  bool ready() const { return ready_; }
  yaml_parser_t& get() { return parser_; }

 private:
  yaml_parser_t parser_{};
  bool ready_ = false;
};

class Event {
 public:
  Event() = default;
  ~Event() { yaml_event_delete(&event_); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Takes the next event; false on a syntax error.
  bool Next(yaml_parser_t& parser) {
    yaml_event_delete(&event_);
    return yaml_parser_parse(&parser, &event_) != 0;
  }
  const yaml_event_t& get() const { return event_; }

 private:
  yaml_event_t event_{};
};

std::string Text(const yaml_char_t* text) {
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

int LineOf(const yaml_mark_t& mark) {
  return static_cast<int>(mark.line) + 1;
}

// The line of a byte offset in the raw input; libyaml reports encoding problems by offset only.
int LineOfOffset(std::string_view bytes, std::size_t offset, yaml_encoding_t encoding) {
  const bool wide = encoding == YAML_UTF16LE_ENCODING || encoding == YAML_UTF16BE_ENCODING;
  const std::size_t unit = wide ? 2 : 1;
  auto code_unit = [&](std::size_t i) -> unsigned {
    const auto lo = static_cast<unsigned char>(bytes[i]);
    if (!wide) return lo;
    const auto hi = static_cast<unsigned char>(bytes[i + 1]);
    return encoding == YAML_UTF16LE_ENCODING ? (lo | (hi << 8)) : ((lo << 8) | hi);
  };
  int line = 1;
  const std::size_t end = std::min(offset, bytes.size());
  for (std::size_t i = 0; i + unit <= end; i += unit) {
    const unsigned c = code_unit(i);
    if (c == '\n') {
      ++line;
    } else if (c == '\r' && !(i + 2 * unit <= bytes.size() && code_unit(i + unit) == '\n')) {
      ++line;  // a lone carriage return ends a line too
    }
  }
  return line;
}

error::Error SyntaxError(const yaml_parser_t& parser, std::string_view bytes) {
  if (parser.error == YAML_MEMORY_ERROR || parser.problem == nullptr) {
    return error::Error{"yaml: out of memory"};
  }
  std::string problem = parser.problem;
  int line = LineOf(parser.problem_mark);
  if (parser.error == YAML_READER_ERROR) {
    line = LineOfOffset(bytes, parser.problem_offset, parser.encoding);
  } else if (parser.error == YAML_SCANNER_ERROR && parser.context != nullptr &&
             problem == kEndOfStreamProblem) {
    // The end of the input is no place to look for an unclosed quote: name where it began.
    line = LineOf(parser.context_mark);
    problem += " ";
    problem += parser.context;
  }
  return error::Error{"yaml: line " + std::to_string(line) + ": " + problem};
}

struct Outcome {
  std::optional<Document> document;
  std::optional<error::Error> failure;
  bool reader_failure = false;    // the input is not valid in its encoding
  std::size_t reader_offset = 0;  // where it stops being valid
};

// Builds the tree of the first document. With `confirm_end`, the document counts only when its
// end was written or another document follows it, so it is known to be whole.
Outcome Build(std::string_view bytes, bool confirm_end) {
  Outcome out;
  Parser parser(bytes);
  if (!parser.ready()) {
    out.failure = error::Error{"yaml: out of memory"};
    return out;
  }
  auto fail = [&] {
    out.failure = SyntaxError(parser.get(), bytes);
    out.reader_failure = parser.get().error == YAML_READER_ERROR;
    out.reader_offset = parser.get().problem_offset;
    return out;
  };

  Document doc;
  std::map<std::string, std::size_t, std::less<>> anchors;
  struct Open {
    std::size_t node;
    std::string anchor;
  };
  std::vector<Open> open;

  auto attach = [&](std::size_t index) {
    if (open.empty()) {
      doc.root = index;
    } else {
      doc.nodes[open.back().node].children.push_back(index);
    }
  };
  auto add = [&](Kind kind, const yaml_event_t& e, const yaml_char_t* tag) {
    Node node;
    node.kind = kind;
    node.line = LineOf(e.start_mark);
    node.tag = Text(tag);
    doc.nodes.push_back(std::move(node));
    attach(doc.nodes.size() - 1);
    return doc.nodes.size() - 1;
  };

  Event event;
  for (;;) {
    if (!event.Next(parser.get())) return fail();
    const yaml_event_t& e = event.get();
    switch (e.type) {
      case YAML_STREAM_END_EVENT:
        out.document = std::move(doc);
        return out;
      case YAML_DOCUMENT_END_EVENT: {
        if (confirm_end && e.data.document_end.implicit) {
          if (!event.Next(parser.get())) return fail();
          if (event.get().type != YAML_DOCUMENT_START_EVENT) return Outcome{};
        }
        out.document = std::move(doc);
        return out;
      }
      case YAML_ALIAS_EVENT: {
        const std::string name = Text(e.data.alias.anchor);
        const auto found = anchors.find(name);
        if (found == anchors.end()) {
          out.failure = error::Error{"yaml: line " + std::to_string(LineOf(e.start_mark)) +
                                     ": unknown anchor '" + name + "' referenced"};
          return out;
        }
        attach(found->second);
        break;
      }
      case YAML_SCALAR_EVENT: {
        const std::size_t index = add(Kind::Scalar, e, e.data.scalar.tag);
        Node& node = doc.nodes[index];
        node.value.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        node.plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        if (e.data.scalar.anchor != nullptr) anchors[Text(e.data.scalar.anchor)] = index;
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        const bool mapping = e.type == YAML_MAPPING_START_EVENT;
        if (open.size() >= kMaxNestingDepth) {
          out.failure =
              error::Error{"yaml: line " + std::to_string(LineOf(e.start_mark)) +
                           ": nested deeper than " + std::to_string(kMaxNestingDepth) + " levels"};
          return out;
        }
        const std::size_t index =
            add(mapping ? Kind::Mapping : Kind::Sequence, e,
                mapping ? e.data.mapping_start.tag : e.data.sequence_start.tag);
        open.push_back(Open{
            index, Text(mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor)});
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        // An anchor names its node once the node is complete, so no alias can make a loop.
        if (!open.back().anchor.empty()) anchors[open.back().anchor] = open.back().node;
        open.pop_back();
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

error::Result<Document> ReadFirstDocument(std::string_view bytes) {
  Outcome whole = Build(bytes, false);
  if (whole.document) return std::move(*whole.document);
  if (whole.reader_failure) {
    // libyaml decodes its input ahead of the parse, so bytes invalid in a later document stop
    // it early. Read again up to them: a first document that ends before them stands.
    Outcome before = Build(bytes.substr(0, whole.reader_offset), true);
    if (before.document) return std::move(*before.document);
  }
  return std::move(*whole.failure);
}

}  // namespace config::yaml
