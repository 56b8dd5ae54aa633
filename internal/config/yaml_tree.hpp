#pragma once
// The first document of a YAML stream as a tree of nodes, read with libyaml's event parser.
// An alias refers to the node its anchor names, so shared nodes are stored once.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace config::yaml {

enum class Kind { Scalar, Mapping, Sequence };

struct Node {
  Kind kind = Kind::Scalar;
  int line = 0;        // counted from 1
  std::string tag;     // the explicit tag with its handle expanded; empty when none was written
  std::string value;   // a scalar's text after quoting and folding
  bool plain = false;  // a scalar written without quotes and not as a block
  std::vector<std::size_t> children;  // a mapping's key, value, key, value...; a sequence's items
};

struct Document {
  std::vector<Node> nodes;
  std::optional<std::size_t> root;  // none when the stream holds no document
};

// Outside input may nest collections this deep, and no deeper.
inline constexpr std::size_t kMaxNestingDepth = 512;

// Reads the first document of `bytes` (UTF-8, or UTF-8/UTF-16 with a byte-order mark). A syntax
// error gives "yaml: line N: <problem>".
error::Result<Document> ReadFirstDocument(std::string_view bytes);

}  // namespace config::yaml
