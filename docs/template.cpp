#include "docs/template.hpp"

#include <algorithm>

namespace docs {
namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";
constexpr std::string_view kSpaces = " \t\r\n";

bool IsIdentifier(std::string_view s) {
  const auto is_word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  return !s.empty() && !(s.front() >= '0' && s.front() <= '9') &&
         std::all_of(s.begin(), s.end(), is_word);
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  while (true) {
    const auto start = s.find_first_not_of(kSpaces);
    if (start == std::string_view::npos) return words;
    s.remove_prefix(start);
    const auto end = s.find_first_of(kSpaces);
    words.push_back(s.substr(0, end));
    if (end == std::string_view::npos) return words;
    s.remove_prefix(end);
  }
}

// ".Name" gives "Name"; anything else is not a field.
std::string_view FieldName(std::string_view word) {
  if (word.size() < 2 || word.front() != '.' || !IsIdentifier(word.substr(1))) return {};
  return word.substr(1);
}

std::string Located(std::string_view name, int line, std::string_view message) {
  return "template " + std::string(name) + ":" + std::to_string(line) + ": " + std::string(message);
}

// The text form of a printed value: texts as they are, lists as [a b], booleans as true/false.
std::string Printed(const TemplateValue& value) {
  struct Printer {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const std::vector<std::string>& list) const {
      std::string out = "[";
      for (std::size_t i = 0; i < list.size(); ++i) out.append(i ? " " : "").append(list[i]);
      return out + "]";
    }
  };
  return std::visit(Printer{}, value);
}

}  // namespace

error::Result<Template> Template::Parse(std::string_view name, std::string_view text,
                                        TemplateFunctions functions) {
  std::vector<Node> nodes;
  int line = 1;
  while (!text.empty()) {
    const auto open = text.find(kOpen);
    const auto literal = text.substr(0, open);
    if (!literal.empty()) nodes.emplace_back(literal);
    line += static_cast<int>(std::count(literal.begin(), literal.end(), '\n'));
    if (open == std::string_view::npos) break;

    text.remove_prefix(open + kOpen.size());
    const auto close = text.find(kClose);
    if (close == std::string_view::npos) {
      return error::Error{Located(name, line, "unclosed action")};
    }
    const auto inside = text.substr(0, close);
    text.remove_prefix(close + kClose.size());

    const auto words = Words(inside);
    Action action{"", "", line};
    if (words.size() == 1) {
      action.field = FieldName(words[0]);
    } else if (words.size() == 2 && IsIdentifier(words[0])) {
      action.function = words[0];
      action.field = FieldName(words[1]);
      if (!functions.contains(action.function)) {
        return error::Error{
            Located(name, line, "function \"" + action.function + "\" not defined")};
      }
    }
    if (action.field.empty()) {
      return error::Error{Located(name, line, "bad action {{" + std::string(inside) + "}}")};
    }
    line += static_cast<int>(std::count(inside.begin(), inside.end(), '\n'));
    nodes.emplace_back(std::move(action));
  }
  return Template(std::string(name), std::move(functions), std::move(nodes));
}

error::Result<std::string> Template::Execute(const TemplateData& data) const {
  std::string out;
  for (const auto& node : nodes_) {
    if (const auto* literal = std::get_if<std::string_view>(&node)) {
      out.append(*literal);
      continue;
    }
    const auto& action = std::get<Action>(node);
    const auto field = data.find(action.field);
    if (field == data.end()) {
      return error::Error{Located(name_, action.line, "no field " + action.field)};
    }
    if (action.function.empty()) {
      out.append(Printed(field->second));
      continue;
    }
    auto result = functions_.find(action.function)->second(field->second);
    if (!result.ok()) {
      return error::Error{Located(name_, action.line,
                                  "calling " + action.function + ": " + result.error().message)};
    }
    out.append(Printed(*result));
  }
  return out;
}

}  // namespace docs
