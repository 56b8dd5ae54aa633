#pragma once
// A small text template: literal text and {{ ... }} actions that print a field of the data, or the
// result of one function applied to a field ("{{.Title}}", "{{ marshal .Schemes }}"). Parsing
// checks the syntax and that every function exists; executing looks the fields up and may fail too.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/error.hpp"

namespace docs {

// What a field holds and what a function takes and gives.
using TemplateValue = std::variant<std::string, std::vector<std::string>, bool>;
using TemplateFunction = std::function<error::Result<TemplateValue>(const TemplateValue&)>;
using TemplateFunctions = std::map<std::string, TemplateFunction, std::less<>>;
using TemplateData = std::map<std::string, TemplateValue, std::less<>>;

class Template {
 public:
  // Parses `text`; the functions it names must be in `functions`, each called with one field.
  static error::Result<Template> Parse(std::string_view name, std::string_view text,
                                       TemplateFunctions functions);

  // The text with every action replaced by its value, or the first failure (no partial output).
  error::Result<std::string> Execute(const TemplateData& data) const;

 private:
  struct Action {
    std::string function;  // empty: print the field itself
    std::string field;
    int line;
  };
  using Node = std::variant<std::string_view, Action>;

  Template(std::string name, TemplateFunctions functions, std::vector<Node> nodes)
      : name_(std::move(name)), functions_(std::move(functions)), nodes_(std::move(nodes)) {}

  std::string name_;
  TemplateFunctions functions_;
  std::vector<Node> nodes_;  // text nodes view into the parsed text, which must outlive this
};

}  // namespace docs
