/*
 * Turns the node tree of a YAML document into a Config. Parse reads the tree, and a Decoder walks
 * it from the root: DecodeRecord flattens a mapping and its merges into key/value pairs through
 * CollectPairs, then hands them to a callback that picks the field decoder by key. Values of the
 * wrong type are gathered in errors_ while decoding goes on, whereas an exhausted step budget or
 * too deep a merge sets stop_ and ends the walk. All decoders share these two and the step
 * counter, so a Decoder serves one run.
 */
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "config/scalar.hpp"
#include "config/yaml_tree.hpp"
#include "cors/origin.hpp"

namespace config {
namespace {

using yaml::Kind;
using yaml::Node;

// Aliases and merges can repeat a node exponentially often (a "billion laughs" file). Without them
// decoding visits each node a few times, so the budget grows with the file: this many visits
// beyond that, far more than any real configuration needs.
constexpr std::size_t kMaxDecodeSteps = 10000;
// A document of 100 nodes may take 10000 + 4 * 100 = 10400 steps.
constexpr std::size_t kStepsPerNode = 4;

// A value of this many bytes or more is shown cut, so one error stays on one readable line.
constexpr std::size_t kLongValueBytes = 11;
// Ten bytes are shown whole, while the eleven of "abcdefghijk" become "abcdefg...".
constexpr std::size_t kShownPrefixBytes = 7;

// The long form of the merge tag; a key "<<" carrying it merges even when quoted.
constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";

constexpr std::string_view kUintType = "uint";
constexpr std::string_view kStringType = "string";
constexpr std::string_view kBoolType = "bool";
constexpr std::string_view kConfigType = "config.Config";
constexpr std::string_view kSerialPortType = "config.serialPort";
constexpr std::string_view kHttpServerType = "config.httpServer";
constexpr std::string_view kMonitoringType = "config.monitoring";
constexpr std::string_view kLiveType = "config.live";
constexpr std::string_view kCorsType = "config.cors";
constexpr std::string_view kStringListType = "[]string";
constexpr std::string_view kMqttType = "config.mqtt";

// The YAML 1.1 boolean words (resolved as !!bool) that mean true; the others mean false.
constexpr std::string_view kTrueWords[] = {"y",    "Y",    "yes", "Yes", "YES", "true",
                                           "True", "TRUE", "on",  "On",  "ON"};
// Listed as well as the true words so that DecodeBool can tell a false word from text that is no
// boolean word at all.
constexpr std::string_view kFalseWords[] = {"n",     "N",     "no",  "No",  "NO", "false",
                                            "False", "FALSE", "off", "Off", "OFF"};

// Indexes into the document's nodes, so collecting and merging pairs copies no node.
struct Pair {
  std::size_t key;
  std::size_t value;
};

// Keeps a reference to the document, which must outlive it. A decoder that meets a value it cannot
// use reports it and leaves the target field as it was.
class Decoder {
 public:
  explicit Decoder(const yaml::Document& doc)
      : doc_(doc), max_steps_(kMaxDecodeSteps + kStepsPerNode * doc.nodes.size()) {}

  error::Status Run(Config& into) {
    // A document without a root counts as null: the record is reset, not left as the caller passed
    // it.
    if (!doc_.root) {
      into = Config{};
    } else {
      DecodeRecord(*doc_.root, kConfigType, into, [&](std::string_view key, std::size_t value) {
        if (key == "SerialPort") DecodeSerialPort(value, into.SerialPort);
        if (key == "HttpServer") DecodeHttpServer(value, into.HttpServer);
        if (key == "Monitoring") DecodeMonitoring(value, into.Monitoring);
        if (key == "Live") DecodeLive(value, into.Live);
        if (key == "Cors") DecodeCors(value, into.Cors);
        if (key == "Mqtt") DecodeMqtt(value, into.Mqtt);
      });
    }
    // A stop outranks the collected mismatches, which are then dropped. In either failure the
    // target may already hold some decoded fields.
    if (stop_) return *stop_;
    if (errors_.empty()) return {};
    std::string text = "yaml: unmarshal errors:";
    for (const std::string& e : errors_) text += "\n  " + e;
    return error::Error{std::move(text)};
  }

 private:
  const Node& At(std::size_t index) const { return doc_.nodes[index]; }

  static yaml::Resolved Resolve(const Node& n) { return yaml::Resolve(n.value, n.plain, n.tag); }

  // Counts one unit of work; false once the budget is spent and decoding has stopped.
  bool Step(const Node& n) {
    if (stop_) return false;
    // Exactly max_steps_ steps succeed; the next one records the stop. Later calls return false at
    // the check above, so the first reason is kept.
    if (++steps_ > max_steps_) {
      stop_ =
          error::Error{"yaml: line " + std::to_string(n.line) + ": document expands to more than " +
                       std::to_string(max_steps_) + " nodes through aliases and merges"};
      return false;
    }
    return true;
  }

  void Mismatch(const Node& n, std::string_view target) {
    std::string what;
    if (n.kind == Kind::Mapping) {
      what = "!!map";
    } else if (n.kind == Kind::Sequence) {
      what = "!!seq";
    } else {
      const std::string_view value = n.value;
      what = Resolve(n).tag + " `";
      if (value.size() >= kLongValueBytes) {
        what += value.substr(0, kShownPrefixBytes);
        what += "...";
      } else {
        what += value;
      }
      what += "`";
    }
    errors_.push_back("line " + std::to_string(n.line) + ": cannot unmarshal " + what + " into " +
                      std::string(target));
  }

  static bool IsMergeKey(const Node& key) {
    // A quoted "<<" without a tag is an ordinary key.
    return key.kind == Kind::Scalar && key.value == "<<" &&
           ((key.plain && key.tag.empty()) || key.tag == kMergeTag);
  }

  // A mapping's pairs in file order, with those of merged mappings (<<) in place of the merge key.
  // Keys written in the mapping itself win over merged ones, and an earlier merged mapping wins
  // over a later one.
  void CollectPairs(std::size_t mapping, std::string_view target, std::size_t depth,
                    std::vector<Pair>& out) {
    const Node& m = At(mapping);
    // Bounds the recursion below, which goes one level deeper for each merge inside a merged
    // mapping.
    if (depth > yaml::kMaxNestingDepth) {
      stop_ = error::Error{"yaml: line " + std::to_string(m.line) + ": merges nested deeper than " +
                           std::to_string(yaml::kMaxNestingDepth) + " levels"};
      return;
    }
    // Gathered before any pair is emitted, because a merge key may stand above the mapping's own
    // keys and must still lose to them. The views point into the document's nodes, which outlive
    // this call.
    std::set<std::string_view> own;
    // Children alternate between key and value, hence the step of two.
    for (std::size_t i = 0; i + 1 < m.children.size(); i += 2) {
      const Node& key = At(m.children[i]);
      if (key.kind == Kind::Scalar && !IsMergeKey(key)) own.insert(key.value);
    }
    // Declared outside the loop, so precedence also holds between several merge keys in one
    // mapping.
    std::set<std::string_view> merged;
    for (std::size_t i = 0; i + 1 < m.children.size(); i += 2) {
      const Node& key = At(m.children[i]);
      if (!Step(key)) return;
      if (!IsMergeKey(key)) {
        out.push_back(Pair{m.children[i], m.children[i + 1]});
        continue;
      }
      const std::size_t value = m.children[i + 1];
      std::vector<std::size_t> sources;
      // A merge value is either one mapping or a list of them; both are handled as a list of
      // sources.
      if (At(value).kind == Kind::Sequence) {
        sources = At(value).children;
      } else {
        sources.push_back(value);
      }
      for (const std::size_t source : sources) {
        const Node& s = At(source);
        if (!Step(s)) return;
        if (s.kind != Kind::Mapping) {
          // A null source adds nothing and is no error.
          if (s.kind != Kind::Scalar || !Resolve(s).null) Mismatch(s, target);
          continue;
        }
        std::vector<Pair> inner;
        // The inner call has already settled precedence within the source, so only this mapping's
        // own keys and earlier sources remain to be checked. If it stopped, the next Step here
        // returns false and ends this level too.
        CollectPairs(source, target, depth + 1, inner);
        // Keys join `merged` only once the whole source is done, so a source's pairs are not
        // dropped because of each other. With `<<: [{Port: 1}, {Port: 2}]` the first Port is kept
        // and the second skipped.
        std::vector<std::string_view> added;
        for (const Pair& p : inner) {
          const Node& inner_key = At(p.key);
          if (!Step(inner_key)) return;
          if (inner_key.kind == Kind::Scalar &&
              (own.contains(inner_key.value) || merged.contains(inner_key.value))) {
            continue;
          }
          out.push_back(p);
          if (inner_key.kind == Kind::Scalar) added.push_back(inner_key.value);
        }
        merged.insert(added.begin(), added.end());
      }
    }
  }

  // A record from a mapping, through `on_pair` for each key; null gives the zeroed record.
  template <class Record, class OnPair>
  void DecodeRecord(std::size_t index, std::string_view target, Record& into, OnPair on_pair) {
    const Node& n = At(index);
    if (!Step(n)) return;
    if (n.kind == Kind::Scalar && Resolve(n).null) {
      // Record{} restores the member initializers. Missing keys, by contrast, leave their fields
      // untouched.
      into = Record{};
      return;
    }
    if (n.kind != Kind::Mapping) {
      Mismatch(n, target);
      return;
    }
    std::vector<Pair> pairs;
    CollectPairs(index, target, 0, pairs);
    for (const Pair& p : pairs) {
      // CollectPairs may have stopped with a partial list, and a field decoder may stop between
      // pairs.
      if (stop_) return;
      const Node& key = At(p.key);
      // Mappings or sequences used as keys cannot name a field and are ignored like unknown keys.
      if (key.kind == Kind::Scalar) on_pair(std::string_view(key.value), p.value);
    }
  }

  void DecodeSerialPort(std::size_t index, serialPort& into) {
    DecodeRecord(index, kSerialPortType, into, [&](std::string_view key, std::size_t value) {
      if (key == "Name") DecodeText(value, into.Name);
      if (key == "RequestPeriodSecs") DecodeUnsigned(value, into.RequestPeriodSecs);
    });
  }

  void DecodeHttpServer(std::size_t index, httpServer& into) {
    DecodeRecord(index, kHttpServerType, into, [&](std::string_view key, std::size_t value) {
      if (key == "Address") DecodeText(value, into.Address);
      if (key == "Port") DecodeUnsigned(value, into.Port);
    });
  }

  void DecodeMonitoring(std::size_t index, monitoring& into) {
    DecodeRecord(index, kMonitoringType, into, [&](std::string_view key, std::size_t value) {
      if (key == "Enabled") DecodeBool(value, into.Enabled);
    });
  }

  void DecodeLive(std::size_t index, live& into) {
    DecodeRecord(index, kLiveType, into, [&](std::string_view key, std::size_t value) {
      if (key == "Enabled") DecodeBool(value, into.Enabled);
    });
  }

  void DecodeCors(std::size_t index, cors& into) {
    DecodeRecord(index, kCorsType, into, [&](std::string_view key, std::size_t value) {
      if (key != "AllowOrigins") return;
      // Origins are checked only if the list decoded without a new error. An element that is
      // itself a mapping leaves an empty string behind, and checking that could report the same
      // element twice.
      const std::size_t errors_before = errors_.size();
      DecodeTextList(value, into.AllowOrigins);
      if (errors_.size() != errors_before) return;
      const Node& list = At(value);
      for (std::size_t i = 0; i < into.AllowOrigins.size(); ++i) {
        // The leading :: is needed: inside this namespace, plain cors names the configuration
        // struct.
        const error::Status checked = ::cors::CheckOrigin(into.AllowOrigins[i]);
        if (checked.ok()) continue;
        const Node& item = list.kind == Kind::Sequence ? At(list.children[i]) : list;
        errors_.push_back(
            "line " + std::to_string(item.line) + ": origin \"" + into.AllowOrigins[i] + "\" in " +
            std::string(kCorsType) +
            " is not \"*\" or a scheme, a host and an optional port: " + checked.error().message);
      }
    });
  }

  // A sequence of scalars, each as DecodeText takes it; null gives an empty list.
  void DecodeTextList(std::size_t index, std::vector<std::string>& into) {
    const Node& n = At(index);
    if (!Step(n)) return;
    if (n.kind == Kind::Scalar && Resolve(n).null) {
      into.clear();
      return;
    }
    if (n.kind != Kind::Sequence) {
      Mismatch(n, kStringListType);
      return;
    }
    // Decoded into a separate list that then replaces the old one, so a repeated key does not
    // append. An element of the wrong type is reported and stays empty, keeping the positions of
    // the others.
    std::vector<std::string> items(n.children.size());
    for (std::size_t i = 0; i < n.children.size(); ++i) DecodeText(n.children[i], items[i]);
    into = std::move(items);
  }

  // A null section is no section; a mapping starts from the defaults, like a first mention.
  void DecodeMqtt(std::size_t index, std::optional<mqtt>& into) {
    const Node& n = At(index);
    // Handled here because DecodeRecord would turn null into a default mqtt record, and a present
    // record means publishing is on. This path counts its own step; otherwise DecodeRecord counts
    // it.
    if (n.kind == Kind::Scalar && Resolve(n).null) {
      if (Step(n)) into.reset();
      return;
    }
    // Works on a copy, so a section of the wrong type does not create a record. Starting from the
    // current value lets a repeated section add to the earlier one.
    mqtt decoded = into.value_or(mqtt{});
    DecodeRecord(index, kMqttType, decoded, [&](std::string_view key, std::size_t value) {
      if (key == "Broker") DecodeText(value, decoded.Broker);
      if (key == "Topic") DecodeText(value, decoded.Topic);
      if (key == "ClientId") DecodeText(value, decoded.ClientId);
      if (key == "Username") DecodeText(value, decoded.Username);
      if (key == "Password") DecodeText(value, decoded.Password);
      if (key == "Discovery") DecodeBool(value, decoded.Discovery);
      if (key == "DiscoveryPrefix") DecodeText(value, decoded.DiscoveryPrefix);
    });
    // Even an empty mapping makes the section present, with its default topic and prefix.
    if (n.kind == Kind::Mapping) into = std::move(decoded);
  }

  // A YAML 1.1 boolean word; null gives false.
  void DecodeBool(std::size_t index, bool& into) {
    const Node& n = At(index);
    if (!Step(n)) return;
    if (n.kind != Kind::Scalar) {
      Mismatch(n, kBoolType);
      return;
    }
    const yaml::Resolved r = Resolve(n);
    if (r.null) {
      into = false;
      return;
    }
    // The tag alone is not enough: text tagged as a boolean but found in neither word list falls
    // through to the mismatch.
    if (r.tag == "!!bool") {
      const auto is = [&](const auto& words) {
        return std::find(std::begin(words), std::end(words), n.value) != std::end(words);
      };
      if (is(kTrueWords) || is(kFalseWords)) {
        into = is(kTrueWords);
        return;
      }
    }
    Mismatch(n, kBoolType);
  }

  // Any scalar's text as written; null gives empty text.
  void DecodeText(std::size_t index, std::string& into) {
    const Node& n = At(index);
    if (!Step(n)) return;
    if (n.kind != Kind::Scalar) {
      Mismatch(n, kStringType);
      return;
    }
    // No scalar is refused for its type: `Name: 42` gives the text "42".
    into = Resolve(n).null ? std::string() : n.value;
  }

  // A number from 0 to 2^64-1, cut toward zero; null gives 0.
  void DecodeUnsigned(std::size_t index, std::uint64_t& into) {
    const Node& n = At(index);
    if (!Step(n)) return;
    if (n.kind != Kind::Scalar) {
      Mismatch(n, kUintType);
      return;
    }
    const yaml::Resolved r = Resolve(n);
    if (r.null) {
      into = 0;
      return;
    }
    const bool numeric = r.tag == "!!int" || r.tag == "!!float";
    // A fraction is dropped, so 5.7 gives 5. Negative zero passes as 0, but -0.5 is refused
    // although its whole part is zero, and so are -1, infinities and numbers that are too large.
    if (numeric && r.number && r.number->finite && !r.number->too_large &&
        !(r.number->negative && (r.number->magnitude != 0 || r.number->has_fraction))) {
      into = r.number->magnitude;
      return;
    }
    Mismatch(n, kUintType);
  }

  const yaml::Document& doc_;
  std::vector<std::string> errors_;   // in the order the values were met
  std::optional<error::Error> stop_;  // a failure that ends decoding at once
  const std::size_t max_steps_;
  std::size_t steps_ = 0;
};

}  // namespace

error::Status Parse(std::string_view bytes, Config& into) {
  // A syntax error returns here, before `into` is touched. The document is a local that outlives
  // the Decoder referring to it.
  auto doc = yaml::ReadFirstDocument(bytes);
  if (!doc) return doc.error();
  return Decoder(*doc).Run(into);
}

}  // namespace config
