/*
 * Feeds YAML texts to Parse and checks either the Config it fills in or the error message it
 * returns. Tables of cases drive much of this: ExpectDecodes and ExpectError run one case each,
 * and other tests loop over a table of their own. Parse writes into a Config the caller already
 * holds, so the starting value matters: a zero Config shows what a file sets, while Prefilled
 * shows what null clears and what a missing key leaves alone. Generated texts then test the limits
 * on nesting and merging, and UTF-16 input tests decoding.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "config/config.hpp"

namespace config {
namespace {

// The braces are positional, so this relies on the serial and HTTP sections being the first two
// members of Config, in that order. Sections not passed here keep their defaults, which is why
// MonitoringSection sets its field afterwards.
Config Make(std::string name, std::uint64_t period, std::string address, std::uint64_t port) {
  return Config{serialPort{std::move(name), period}, httpServer{std::move(address), port}};
}

// A record with every field set, to show which fields a decode changes.
Config Prefilled() {
  return Make("OLD", 7, "old.host", 7);
}

// Prints the serial and HTTP fields for failure messages. ExpectDecodes compares whole Configs, so
// a difference in another section fails without showing in this text.
std::string Show(const Config& c) {
  return "{" + c.SerialPort.Name + ", " + std::to_string(c.SerialPort.RequestPeriodSecs) + ", " +
         c.HttpServer.Address + ", " + std::to_string(c.HttpServer.Port) + "}";
}

// Other cases append sections to this text or pass it to Utf16, so it must end in a newline and
// stay plain ASCII.
const std::string kSample =
    "SerialPort:\n"
    "  Name: COM3\n"
    "  RequestPeriodSecs: 5\n"
    "HttpServer:\n"
    "  Address: 127.0.0.1\n"
    "  Port: 8080\n";

struct DecodeCase {
  std::string name;
  std::string yaml;
  Config want;
};

// Takes start by value, so each case decodes into its own copy. A failed ASSERT leaves only this
// function, so the caller's loop still runs the remaining cases.
void ExpectDecodes(const DecodeCase& c, Config start) {
  Config got = start;
  const error::Status status = Parse(c.yaml, got);
  ASSERT_TRUE(status.ok()) << c.name << ": " << status.error().message;
  EXPECT_EQ(got, c.want) << c.name << ": got " << Show(got);
}

// Keys must match in case, though quoting them changes nothing. Repeated keys apply in order: Port
// 1 then Port 2 gives 2, and a second SerialPort with only Name: B keeps the period 5 set by the
// first. A merge fills only keys the mapping does not write itself, wherever the << stands, so
// Port: 8080 beats a merged 80. In a merge list the earlier map wins: Port 1 comes from a, and
// Address x from b because a has none.
TEST(Parse, DecodesFiles) {
  const Config sample = Make("COM3", 5, "127.0.0.1", 8080);
  // Only the first document counts, so a stray quote or invalid UTF-8 after it must not fail the
  // parse. In the alias bomb each level holds ten of the one before, so f stands for 10^6 scalars;
  // as nothing decoded refers to it, the parse must still succeed with Port 9.
  const DecodeCase cases[] = {
      {"sample", kSample, sample},
      {"flow style",
       "{SerialPort: {Name: COM3, RequestPeriodSecs: 5},"
       " HttpServer: {Address: 127.0.0.1, Port: 8080}}",
       sample},
      {"CR LF line ends",
       "SerialPort:\r\n  Name: COM3\r\n  RequestPeriodSecs: 5\r\nHttpServer:\r\n"
       "  Address: 127.0.0.1\r\n  Port: 8080\r\n",
       sample},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + kSample, sample},
      {"explicit document markers", "%YAML 1.1\n---\n" + kSample + "...\n", sample},
      {"second document ignored", kSample + "---\nHttpServer:\n  Port: 1\n", sample},
      {"syntax error in second document ignored", kSample + "---\nName: \"unclosed\n\t- x\n",
       sample},
      {"bytes after the end marker ignored", kSample + "...\n}{ \"\n", sample},
      {"invalid UTF-8 in second document ignored", kSample + "---\nName: \xff\xfe\n", sample},
      {"only sections", "SerialPort:\n  Name: auto\n", Make("auto", 0, "", 0)},
      {"lower-case key ignored", "serialport:\n  Name: COM3\n", Config{}},
      {"unknown keys ignored at every level",
       "Extra: {a: [1, 2]}\nSerialPort:\n  Baudrate: 9600\n  name: x\n  Name: COM3\n"
       "HttpServer:\n  Port: 1\n  Nested: {Port: 2}\n",
       Make("COM3", 0, "", 1)},
      {"non-text keys ignored", "SerialPort:\n  1: a\n  ? [Name]\n  : b\n  ~: c\n", Config{}},
      {"quoted key matches", "\"SerialPort\":\n  'Name': COM3\n", Make("COM3", 0, "", 0)},
      {"later value wins", "HttpServer:\n  Port: 1\n  Port: 2\n", Make("", 0, "", 2)},
      {"later section sets only its fields",
       "SerialPort:\n  Name: A\n  RequestPeriodSecs: 5\nSerialPort:\n  Name: B\n",
       Make("B", 5, "", 0)},
      {"alias as section", "defaults: &d\n  Name: COM1\n  RequestPeriodSecs: 3\nSerialPort: *d\n",
       Make("COM1", 3, "", 0)},
      {"alias as values",
       "p: &p 8080\nHttpServer:\n  Port: *p\n  Address: &a host\nSerialPort:\n  Name: *a\n",
       Make("host", 0, "host", 8080)},
      {"merge then own key wins",
       "base: &b\n  Address: 0.0.0.0\n  Port: 80\nHttpServer:\n  <<: *b\n  Port: 8080\n",
       Make("", 0, "0.0.0.0", 8080)},
      {"own key wins even before the merge",
       "base: &b {Address: 0.0.0.0, Port: 80}\nHttpServer:\n  Port: 8080\n  <<: *b\n",
       Make("", 0, "0.0.0.0", 8080)},
      {"merge of a list: earlier map wins",
       "a: &a {Port: 1}\nb: &b {Port: 2, Address: x}\nHttpServer:\n  <<: [*a, *b]\n",
       Make("", 0, "x", 1)},
      {"merge of an inline map", "HttpServer:\n  <<: {Port: 3}\n", Make("", 0, "", 3)},
      {"nested merge", "a: &a {Port: 1}\nb: &b {<<: *a, Address: x}\nHttpServer: {<<: *b}\n",
       Make("", 0, "x", 1)},
      {"merge at the top level", "s: &s {SerialPort: {Name: A}}\n<<: *s\n", Make("A", 0, "", 0)},
      {"explicit merge tag", "HttpServer:\n  !!merge <<: {Port: 3}\n", Make("", 0, "", 3)},
      {"null merge merges nothing", "HttpServer:\n  <<: ~\n  Port: 4\n", Make("", 0, "", 4)},
      {"quoted << is an ordinary key", "HttpServer:\n  \"<<\": {Port: 1}\n", Config{}},
      {"classic alias bomb under an unknown key",
       "a: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
       "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
       "d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
       "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
       "f: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
       "HttpServer: {Port: 9}\n",
       Make("", 0, "", 9)},
      {"explicit int tag on quoted text", "HttpServer:\n  Port: !!int \"8080\"\n",
       Make("", 0, "", 8080)},
      {"explicit float tag", "HttpServer:\n  Port: !!float 2.9\n", Make("", 0, "", 2)},
      {"explicit null tag", "HttpServer:\n  Port: !!null\n  Address: !!null x\n", Config{}},
  };
  for (const DecodeCase& c : cases) ExpectDecodes(c, Config{});
}

// Null and absent differ: null sets a field, a section or the whole Config to its zero value,
// while a missing key changes nothing. With SerialPort: Null and only Port: 9 under HttpServer,
// the name OLD and the period 7 are cleared, the old address stays and Port becomes 9. A text
// holding only comments counts as a null document, so it clears everything.
TEST(Parse, NullGivesZeroValues) {
  const DecodeCase cases[] = {
      {"empty file", "", Config{}},
      {"comments only", "# settings\n\n# none yet\n", Config{}},
      {"empty document", "---\n", Config{}},
      {"null top level", "~\n", Config{}},
      {"NULL top level", "NULL\n", Config{}},
      {"null sections", "SerialPort:\nHttpServer: null\n", Config{}},
      {"one null section", "SerialPort: Null\nHttpServer:\n  Port: 9\n",
       Make("", 0, "old.host", 9)},
      {"null fields",
       "SerialPort:\n  Name: ~\n  RequestPeriodSecs:\nHttpServer:\n"
       "  Address: null\n  Port: NULL\n",
       Config{}},
      {"missing fields keep their values", "HttpServer:\n  Port: 9\n",
       Make("OLD", 7, "old.host", 9)},
  };
  // Starting from zero would hide a null that was ignored, so these cases start from a filled
  // Config.
  for (const DecodeCase& c : cases) ExpectDecodes(c, Prefilled());
}

struct FieldCase {
  std::string written;
  std::uint64_t want;
};

TEST(Parse, UnsignedForms) {
  const FieldCase cases[] = {
      {"5", 5},
      {"+5", 5},
      {"0", 0},
      {"-0", 0},
      {"0x0A", 10},
      {"0xff", 255},
      {"0o17", 15},
      {"0b101", 5},
      {"010", 8},
      {"08", 8},
      {"08080", 8080},
      {"1_000", 1000},
      {"2.9", 2},
      {"1e3", 1000},
      {"1.5E1", 15},
      {"2.5e-1", 0},
      {".5", 0},
      {"18446744073709551615", UINT64_MAX},
      {"0xFFFFFFFFFFFFFFFF", UINT64_MAX},
      {"18446744073709551615.9", UINT64_MAX},
      {"~", 0},
      {"", 0},
      {"null", 0},
  };
  for (const FieldCase& c : cases) {
    // The period starts at 7, a value no case wants, so a field that Parse leaves untouched fails
    // its case.
    Config got = Prefilled();
    const error::Status status =
        Parse("SerialPort:\n  RequestPeriodSecs: " + c.written + "\n", got);
    ASSERT_TRUE(status.ok()) << c.written << ": " << status.error().message;
    EXPECT_EQ(got.SerialPort.RequestPeriodSecs, c.want) << c.written;
  }
}

struct TextCase {
  std::string written;
  std::string want;
};

// Text fields take the characters of a scalar whatever type it would resolve to: 010 is not turned
// into 8, 2.90 keeps its last zero and yes stays a word. Quotes, escapes, comments and folding are
// still processed. A bare ~ is null and empties the field, but a quoted one, or one tagged !!str,
// is text.
TEST(Parse, TextTakesAnyScalarAsWritten) {
  // The block and continued values bring their own indentation of four spaces, deeper than the two
  // before Name, so their lines still belong to it.
  const TextCase cases[] = {
      {"COM3", "COM3"},
      {"123", "123"},
      {"0x10", "0x10"},
      {"010", "010"},
      {"yes", "yes"},
      {"2.90", "2.90"},
      {"2001-12-14", "2001-12-14"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"COM3   # the USB adapter", "COM3"},
      {"\"quoted # not a comment\"", "quoted # not a comment"},
      {"'it''s'", "it's"},
      {"\"caf\\u00e9\"", "caf\xC3\xA9"},
      {"\"~\"", "~"},
      {"!!str ~", "~"},
      {"!!int 12", "12"},
      {"\"\"", ""},
      {"~", ""},
      {"", ""},
      {"|\n    line\n", "line\n"},
      {">\n    folded\n    text\n", "folded text\n"},
      {"plain\n    continued", "plain continued"},
  };
  for (const TextCase& c : cases) {
    Config got = Prefilled();
    const error::Status status = Parse("SerialPort:\n  Name: " + c.written + "\n", got);
    ASSERT_TRUE(status.ok()) << c.written << ": " << status.error().message;
    EXPECT_EQ(got.SerialPort.Name, c.want) << c.written;
  }
}

// One value that does not fit, on line 2, and the error line it gives.
struct MismatchCase {
  std::string written;
  std::string shown;  // tag and value as the error shows them
};

// The tag in each message shows how the value was resolved before it was refused.
// 18446744073709551616 is one more than UINT64_MAX yet stays !!int, and a quoted 8080 is !!str
// although its digits would fit. The sign matters even when the whole part is zero: -0.5 is
// refused, while UnsignedForms accepts both .5 and -0.
TEST(Parse, UnsignedMismatches) {
  // Values longer than 10 bytes are cut to their first 7 plus three dots, so abcdefghijk is shown
  // as abcdefg... in the message. Lists and mappings show their tag alone.
  const MismatchCase cases[] = {
      {"-1", "!!int `-1`"},
      {"-0x1", "!!int `-0x1`"},
      {"-0.5", "!!float `-0.5`"},
      {"18446744073709551616", "!!int `1844674...`"},
      {"0x10000000000000000", "!!int `0x10000...`"},
      {"1e20", "!!float `1e20`"},
      {".inf", "!!float `.inf`"},
      {"-.inf", "!!float `-.inf`"},
      {".nan", "!!float `.nan`"},
      {"\"8080\"", "!!str `8080`"},
      {"'8080'", "!!str `8080`"},
      {"!!str 8080", "!!str `8080`"},
      {"! 8080", "!!str `8080`"},
      {"!!int abc", "!!int `abc`"},
      {"!custom 5", "!custom `5`"},
      {"true", "!!bool `true`"},
      {"Yes", "!!bool `Yes`"},
      {"NO", "!!bool `NO`"},
      {"on", "!!bool `on`"},
      {"y", "!!bool `y`"},
      {"2001-12-14", "!!timestamp `2001-12-14`"},
      {"2001-12-14t21:59:43.10-05:00", "!!timestamp `2001-12...`"},
      {"localhost:8080", "!!str `localho...`"},
      {"abcdefghij", "!!str `abcdefghij`"},   // 10 bytes: shown whole
      {"abcdefghijk", "!!str `abcdefg...`"},  // 11 bytes: cut
      {"1:30", "!!str `1:30`"},
      {"0x", "!!str `0x`"},
      {"\"\"", "!!str ``"},
      {"[1]", "!!seq"},
      {"{a: 1}", "!!map"},
  };
  for (const MismatchCase& c : cases) {
    Config got;
    const error::Status status = Parse("HttpServer:\n  Port: " + c.written + "\n", got);
    ASSERT_FALSE(status.ok()) << c.written;
    EXPECT_EQ(status.error().message,
              "yaml: unmarshal errors:\n  line 2: cannot unmarshal " + c.shown + " into uint");
  }
}

struct ErrorCase {
  std::string name;
  std::string yaml;
  std::string want;
};

// The status is asserted first, so error() is read only when there is an error. The Config is not
// looked at; MismatchesDoNotStopOtherFields covers what a failed parse leaves in it.
void ExpectError(const ErrorCase& c) {
  Config got;
  const error::Status status = Parse(c.yaml, got);
  ASSERT_FALSE(status.ok()) << c.name;
  EXPECT_EQ(status.error().message, c.want) << c.name;
}

// Heads the list of mismatches and ends with the indent of the first one. Cases that expect
// several lines write the newline and two spaces before each later line themselves.
const std::string kUnmarshal = "yaml: unmarshal errors:\n  ";

TEST(Parse, StructureMismatches) {
  const ErrorCase cases[] = {
      {"section as a scalar", "SerialPort: COM3\n",
       kUnmarshal + "line 1: cannot unmarshal !!str `COM3` into config.serialPort"},
      {"section as a number", "HttpServer: 8080\n",
       kUnmarshal + "line 1: cannot unmarshal !!int `8080` into config.httpServer"},
      {"section as a list", "HttpServer:\n  - Port: 1\n",
       kUnmarshal + "line 2: cannot unmarshal !!seq into config.httpServer"},
      {"top level scalar", "hello\n",
       kUnmarshal + "line 1: cannot unmarshal !!str `hello` into config.Config"},
      {"top level list", "- SerialPort: {}\n",
       kUnmarshal + "line 1: cannot unmarshal !!seq into config.Config"},
      {"text given a list", "SerialPort:\n  Name: [COM3]\n",
       kUnmarshal + "line 2: cannot unmarshal !!seq into string"},
      {"text given a mapping", "HttpServer:\n  Address:\n    host: x\n",
       kUnmarshal + "line 3: cannot unmarshal !!map into string"},
      {"merge of a scalar", "HttpServer:\n  <<: oops\n",
       kUnmarshal + "line 2: cannot unmarshal !!str `oops` into config.httpServer"},
      {"merge list holding a scalar", "a: &a {Port: 1}\nHttpServer:\n  <<: [*a, 5]\n",
       kUnmarshal + "line 3: cannot unmarshal !!int `5` into config.httpServer"},
      {"aliased value shows its anchor's line", "p: &p -1\nHttpServer:\n  Port: *p\n",
       kUnmarshal + "line 1: cannot unmarshal !!int `-1` into uint"},
      {"duplicate key decoded twice", "HttpServer:\n  Port: x\n  Port: 2\n",
       kUnmarshal + "line 2: cannot unmarshal !!str `x` into uint"},
      {"errors in file order",
       "SerialPort:\n  Name: [a]\n  RequestPeriodSecs: yes\nHttpServer:\n  Address: 127.0.0.1\n"
       "  Port: \"8080\"\n",
       kUnmarshal + "line 2: cannot unmarshal !!seq into string\n"
                    "  line 3: cannot unmarshal !!bool `yes` into uint\n"
                    "  line 6: cannot unmarshal !!str `8080` into uint"},
  };
  for (const ErrorCase& c : cases) ExpectError(c);
}

struct MonitoringCase {
  std::string yaml;
  bool start;  // Enabled before the decode
  bool want;
};

// Rows whose start and want differ fail if Parse leaves the field alone. Words such as yes, On and
// Y are true, off and No are false, and null gives false too. A second Monitoring section without
// Enabled keeps the true set by the first, and a lower-case enabled is just an unknown key.
TEST(Parse, MonitoringSection) {
  const MonitoringCase cases[] = {
      {kSample, false, false},
      {kSample, true, true},  // no section: the field keeps its value
      {kSample + "Monitoring:\n  Enabled: true\n", false, true},
      {"Monitoring: {Enabled: yes}\n", false, true},
      {"Monitoring:\n  Enabled: On\n", false, true},
      {"Monitoring:\n  Enabled: Y\n", false, true},
      {"Monitoring:\n  Enabled: TRUE\n", false, true},
      {"Monitoring:\n  Enabled: !!bool true\n", false, true},
      {"Monitoring:\n  Enabled: false\n", true, false},
      {"Monitoring:\n  Enabled: off\n", true, false},
      {"Monitoring:\n  Enabled: No\n", true, false},
      {"Monitoring:\n  Enabled: ~\n", true, false},
      {"Monitoring:\n  Enabled:\n", true, false},
      {"Monitoring:\n", true, false},
      {"Monitoring: null\n", true, false},
      {"Monitoring:\n  Enabled: true\n  Enabled: false\n", false, false},
      {"Monitoring:\n  Enabled: true\nMonitoring:\n  Other: 1\n", false, true},
      {"on: &on {Enabled: true}\nMonitoring:\n  <<: *on\n", false, true},
      {"monitoring:\n  Enabled: true\n", false, false},
      {"Monitoring:\n  enabled: true\n  Interval: [1]\n", false, false},
  };
  for (const MonitoringCase& c : cases) {
    Config got = Prefilled();
    got.Monitoring.Enabled = c.start;
    const error::Status status = Parse(c.yaml, got);
    ASSERT_TRUE(status.ok()) << c.yaml << ": " << status.error().message;
    EXPECT_EQ(got.Monitoring.Enabled, c.want) << c.yaml;
  }
}

TEST(Parse, MonitoringMismatches) {
  const ErrorCase cases[] = {
      {"a number", "Monitoring:\n  Enabled: 1\n",
       kUnmarshal + "line 2: cannot unmarshal !!int `1` into bool"},
      {"a float", "Monitoring:\n  Enabled: 1.0\n",
       kUnmarshal + "line 2: cannot unmarshal !!float `1.0` into bool"},
      {"quoted true is text", "Monitoring:\n  Enabled: \"true\"\n",
       kUnmarshal + "line 2: cannot unmarshal !!str `true` into bool"},
      {"another word", "Monitoring:\n  Enabled: enabled\n",
       kUnmarshal + "line 2: cannot unmarshal !!str `enabled` into bool"},
      {"a long word is cut", "Monitoring:\n  Enabled: definitely-on\n",
       kUnmarshal + "line 2: cannot unmarshal !!str `definit...` into bool"},
      {"a list", "Monitoring:\n  Enabled: [true]\n",
       kUnmarshal + "line 2: cannot unmarshal !!seq into bool"},
      {"a date", "Monitoring:\n  Enabled: 2001-12-14\n",
       kUnmarshal + "line 2: cannot unmarshal !!timestamp `2001-12-14` into bool"},
      {"section as a scalar", "Monitoring: true\n",
       kUnmarshal + "line 1: cannot unmarshal !!bool `true` into config.monitoring"},
      {"section as a list", "Monitoring:\n  - Enabled: true\n",
       kUnmarshal + "line 2: cannot unmarshal !!seq into config.monitoring"},
      {"with the other sections' errors, in file order",
       "HttpServer:\n  Port: x\nMonitoring:\n  Enabled: 2\nSerialPort:\n  Name: [a]\n",
       kUnmarshal + "line 2: cannot unmarshal !!str `x` into uint\n"
                    "  line 4: cannot unmarshal !!int `2` into bool\n"
                    "  line 6: cannot unmarshal !!seq into string"},
  };
  for (const ErrorCase& c : cases) ExpectError(c);
}

struct MqttCase {
  std::string name;
  std::string yaml;
  // Holds nullopt when the section is off, which differs from a present mqtt with only its
  // defaults.
  std::optional<mqtt> want;
};

// Leaves the other fields at the defaults of mqtt, so the cases need not repeat those values.
mqtt MqttWith(std::string broker) {
  mqtt m;
  m.Broker = std::move(broker);
  return m;
}

TEST(Parse, MqttSection) {
  mqtt full;
  full.Broker = "192.168.1.10:1883";
  full.Topic = "tavrix/oven";
  full.ClientId = "tavrix-oven";
  full.Username = "tavrix";
  full.Password = "secret";
  full.Discovery = true;
  full.DiscoveryPrefix = "ha";
  // A null value is not the same as a missing key: Topic: ~ empties the field, while leaving Topic
  // out keeps its default.
  mqtt emptied = MqttWith("b");
  emptied.Topic = "";
  emptied.DiscoveryPrefix = "";
  // Presence turns the section on: Mqtt: {} gives an mqtt with its defaults, whereas Mqtt: with
  // nothing after it is null and gives nullopt.
  const MqttCase cases[] = {
      {"no section", kSample, std::nullopt},
      {"every key",
       kSample + "Mqtt:\n  Broker: 192.168.1.10:1883\n  Topic: tavrix/oven\n"
                 "  ClientId: tavrix-oven\n  Username: tavrix\n  Password: secret\n"
                 "  Discovery: true\n  DiscoveryPrefix: ha\n",
       full},
      {"defaults", "Mqtt:\n  Broker: broker\n", MqttWith("broker")},
      {"an empty mapping is on, with no broker", "Mqtt: {}\n", mqtt{}},
      {"a null section is off", "Mqtt:\n", std::nullopt},
      {"null values empty their fields", "Mqtt: {Broker: b, Topic: ~, DiscoveryPrefix: }\n",
       emptied},
      {"a number as text", "Mqtt:\n  Password: 1234\n",
       [] {
         mqtt m;
         m.Password = "1234";
         return m;
       }()},
      {"merged from an anchor", "base: &b {Broker: x}\nMqtt:\n  <<: *b\n", MqttWith("x")},
      {"the key is case-sensitive", "mqtt:\n  Broker: x\n", std::nullopt},
      {"unknown keys are ignored", "Mqtt:\n  Broker: x\n  Qos: [2]\n", MqttWith("x")},
  };
  for (const MqttCase& c : cases) {
    Config got;
    const error::Status status = Parse(c.yaml, got);
    ASSERT_TRUE(status.ok()) << c.name << ": " << status.error().message;
    EXPECT_EQ(got.Mqtt, c.want) << c.name;
  }
}

// The first value is a single scalar because no space follows its inner colon; at 11 bytes it is
// one over the limit, so the message cuts it. The last case shows that one bad field does not hide
// the next.
TEST(Parse, MqttMismatches) {
  const ErrorCase cases[] = {
      {"section as a scalar", "Mqtt: broker:1883\n",
       kUnmarshal + "line 1: cannot unmarshal !!str `broker:...` into config.mqtt"},
      {"section as a list", "Mqtt:\n  - Broker: x\n",
       kUnmarshal + "line 2: cannot unmarshal !!seq into config.mqtt"},
      {"Discovery not a boolean", "Mqtt:\n  Broker: x\n  Discovery: 1\n",
       kUnmarshal + "line 3: cannot unmarshal !!int `1` into bool"},
      {"a list as text", "Mqtt:\n  Topic: [a, b]\n  Password: {a: 1}\n",
       kUnmarshal + "line 2: cannot unmarshal !!seq into string\n"
                    "  line 3: cannot unmarshal !!map into string"},
  };
  for (const ErrorCase& c : cases) ExpectError(c);
}

// Parse goes on after a mismatch and writes the fields that fit, so a failed parse can leave a
// partly filled Config. Here Name and Address arrive, while the period and Port, refused for -5
// and x, keep the zero they started with. Callers must check the status before they use the
// result.
TEST(Parse, MismatchesDoNotStopOtherFields) {
  Config got;
  const error::Status status = Parse(
      "SerialPort:\n  RequestPeriodSecs: -5\n  Name: COM3\nHttpServer:\n  Port: x\n"
      "  Address: 0.0.0.0\n",
      got);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(got, Make("COM3", 0, "0.0.0.0", 0));
}

TEST(Parse, SyntaxErrors) {
  const ErrorCase cases[] = {
      {"tab as indentation", "SerialPort:\n\tName: COM3\n",
       "yaml: line 2: found character that cannot start any token"},
      {"tab after indentation", "SerialPort:\n  Name: COM3\n\tRequestPeriodSecs: 1\n",
       "yaml: line 3: found a tab character that violates indentation"},
      {"unclosed double quote", "SerialPort:\n  Name: \"COM3\n  RequestPeriodSecs: 1\n",
       "yaml: line 2: found unexpected end of stream while scanning a quoted scalar"},
      {"unclosed single quote", "HttpServer:\n  Address: 'x\n",
       "yaml: line 2: found unexpected end of stream while scanning a quoted scalar"},
      {"missing colon", "SerialPort:\n  Name COM3\n  RequestPeriodSecs: 1\n",
       "yaml: line 3: mapping values are not allowed in this context"},
      {"bad indentation", "SerialPort:\n    Name: COM3\n  RequestPeriodSecs: 1\n",
       "yaml: line 3: did not find expected key"},
      {"unclosed flow list", "SerialPort: [a, b\nHttpServer: {}\n",
       "yaml: line 2: did not find expected ',' or ']'"},
      {"invalid UTF-8", "SerialPort:\n  Name: x\n  RequestPeriodSecs: \xC3\x28\n",
       "yaml: line 3: invalid trailing UTF-8 octet"},
      {"invalid UTF-8 after CR line ends", "a: 1\rb: 2\r\nc: \xFF\n",
       "yaml: line 3: invalid leading UTF-8 octet"},
      {"unknown alias", "HttpServer:\n  Port: *nope\n",
       "yaml: line 2: unknown anchor 'nope' referenced"},
      {"alias inside its own anchor", "a: &a [1, *a]\n",
       "yaml: line 1: unknown anchor 'a' referenced"},
  };
  for (const ErrorCase& c : cases) ExpectError(c);
}

TEST(Parse, BoundsNestingDepth) {
  Config got;
  // 100 levels must pass and the 100000 below must not, with the limit of 512 in between.
  const std::string shallow = "a: " + std::string(100, '[') + std::string(100, ']') + "\n";
  EXPECT_TRUE(Parse(shallow, got).ok());

  // A reader that recursed for each bracket without a limit could exhaust the stack on this text.
  const std::string deep = "a: " + std::string(100000, '[') + std::string(100000, ']') + "\n";
  const error::Status status = Parse(deep, got);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "yaml: line 1: nested deeper than 512 levels");
}

// The text is short and its brackets shallow, so neither its size nor its nesting depth reveals
// the cost; the merging itself has to be counted.
TEST(Parse, BoundsMergeExpansion) {
  // Each level merges the one before ten times: 10^8 merged pairs if expanded naively.
  std::string yaml = "l0: &l0 {Port: 1}\n";
  for (int level = 1; level <= 8; ++level) {
    const std::string name = std::to_string(level);
    const std::string prev = std::to_string(level - 1);
    yaml += "l";
    yaml += name;
    yaml += ": &l";
    yaml += name;
    yaml += " {<<: [";
    for (int i = 0; i < 10; ++i) {
      yaml += i ? ", *l" : "*l";
      yaml += prev;
    }
    yaml += "]}\n";
  }
  yaml += "HttpServer: *l8\n";
  Config got;
  const error::Status status = Parse(yaml, got);
  ASSERT_FALSE(status.ok());
  // Matches the phrase up to the number, so this test does not fix the value of the limit.
  EXPECT_NE(status.error().message.find("document expands to more than "), std::string::npos)
      << status.error().message;
}

// The counterpart of BoundsMergeExpansion: a large file without aliases must not be refused for
// its size. The 20000 keys are unknown and skipped, and the Port after them must still be read.
TEST(Parse, LargeFilesAreNotTakenForExpansion) {
  std::string yaml;
  for (int i = 0; i < 20000; ++i) {  // more keys than the fixed expansion budget
    yaml += "k";
    yaml += std::to_string(i);
    yaml += ": 1\n";
  }
  yaml += "HttpServer: {Port: 9}\n";
  Config got;
  const error::Status status = Parse(yaml, got);
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(got.HttpServer.Port, 9u);
}

// Each map merges only the one before it, so the total stays small and the depth of merges within
// merges is what reaches a limit. Through m100 the parse follows 100 steps down to Port 1 in m0;
// through m600 it passes 512 and fails.
TEST(Parse, BoundsMergeChains) {
  std::string yaml = "m0: &m0 {Port: 1}\n";
  for (int i = 1; i <= 600; ++i) {
    const std::string name = std::to_string(i);
    yaml += "m";
    yaml += name;
    yaml += ": &m";
    yaml += name;
    yaml += " {<<: *m";
    yaml += std::to_string(i - 1);
    yaml += "}\n";
  }
  Config got;
  EXPECT_TRUE(Parse(yaml + "HttpServer: *m100\n", got).ok());
  EXPECT_EQ(got.HttpServer.Port, 1u);

  const error::Status status = Parse(yaml + "HttpServer: *m600\n", got);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message.find("merges nested deeper than 512 levels"), std::string::npos)
      << status.error().message;
}

// Widens each ASCII byte to two by adding a zero byte, after it for little-endian and before it
// for big-endian, so A becomes 41 00 or 00 41. The mark in front, FF FE or FE FF, tells the reader
// which order follows. Pass ASCII only: the bytes of a longer UTF-8 sequence would each become a
// separate character.
std::string Utf16(const std::string& ascii, bool little_endian) {
  std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : ascii) {
    if (little_endian) {
      out += c;
      out += '\0';
    } else {
      out += '\0';
      out += c;
    }
  }
  return out;
}

TEST(Parse, Utf16WithByteOrderMark) {
  for (bool little_endian : {true, false}) {
    Config got;
    const error::Status status = Parse(Utf16(kSample, little_endian), got);
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(got, Make("COM3", 5, "127.0.0.1", 8080));

    const std::string quoted_port =
        "SerialPort:\n  Name: COM3\n  RequestPeriodSecs: 5\nHttpServer:\n  Address: 127.0.0.1\n"
        "  Port: \"8080\"\n";
    const error::Status mismatch = Parse(Utf16(quoted_port, little_endian), got);
    ASSERT_FALSE(mismatch.ok());
    EXPECT_EQ(mismatch.error().message,
              "yaml: unmarshal errors:\n  line 6: cannot unmarshal !!str `8080` into uint");
  }
}

// The two strings added to the input state their length because they contain zero bytes, where a
// plain C string would end. They hold the unit DC00 and a newline, low byte first to match the
// little-endian text before them.
TEST(Parse, Utf16InvalidSurrogateNamesItsLine) {
  // A low surrogate with no high one before it, on line 2.
  const std::string bytes =
      Utf16("a: 1\nb: ", true) + std::string("\x00\xDC", 2) + std::string("\n\0", 2);
  Config got;
  const error::Status status = Parse(bytes, got);
  ASSERT_FALSE(status.ok());
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the wording after it open.
  EXPECT_EQ(status.error().message.rfind("yaml: line 2: ", 0), 0u) << status.error().message;
}

}  // namespace
}  // namespace config

namespace config {
namespace {

// Origins are kept as written and in file order, capital letters included. The star is quoted in
// the YAML because a bare one would start an alias. A null section, a null list and an empty list
// all give no origins.
TEST(Parse, LiveAndCorsSections) {
  struct Case {
    std::string yaml;
    bool live;
    std::vector<std::string> origins;
  };
  const Case cases[] = {
      {kSample, false, {}},
      {"Live:\n  Enabled: true\n", true, {}},
      {"Live: {Enabled: on}\nCors: {AllowOrigins: ['*']}\n", true, {"*"}},
      {"Cors:\n  AllowOrigins: [\"https://grafana.lab.example\", \"http://localhost:3000\"]\n",
       false,
       {"https://grafana.lab.example", "http://localhost:3000"}},
      {"Cors:\n  AllowOrigins:\n    - http://[::1]:8080\n    - HTTP://Lab.Example\n",
       false,
       {"http://[::1]:8080", "HTTP://Lab.Example"}},
      {"Cors:\n  AllowOrigins:\n", false, {}},
      {"Cors:\n  AllowOrigins: []\n", false, {}},
      {"Cors:\n", false, {}},
      {"Live:\n  Enabled: false\nCors: null\n", false, {}},
  };
  for (const Case& c : cases) {
    Config got;
    const error::Status status = Parse(c.yaml, got);
    ASSERT_TRUE(status.ok()) << c.yaml << ": " << status.error().message;
    EXPECT_EQ(got.Live.Enabled, c.live) << c.yaml;
    EXPECT_EQ(got.Cors.AllowOrigins, c.origins) << c.yaml;
  }
}

TEST(Parse, LiveAndCorsMismatches) {
  const std::string bad = "line 2: origin ";
  const std::string is_not =
      " in config.cors is not \"*\" or a scheme, a host and an optional port: ";
  const ErrorCase cases[] = {
      {"live as a scalar", "Live: yes\n",
       kUnmarshal + "line 1: cannot unmarshal !!bool `yes` into config.live"},
      {"live enabled a number", "Live:\n  Enabled: 1\n",
       kUnmarshal + "line 2: cannot unmarshal !!int `1` into bool"},
      {"cors as a list", "Cors:\n  - a\n",
       kUnmarshal + "line 2: cannot unmarshal !!seq into config.cors"},
      {"origins as a scalar", "Cors:\n  AllowOrigins: \"*\"\n",
       kUnmarshal + "line 2: cannot unmarshal !!str `*` into []string"},
      {"origins as a map", "Cors:\n  AllowOrigins: {a: b}\n",
       kUnmarshal + "line 2: cannot unmarshal !!map into []string"},
      {"an origin as a list", "Cors:\n  AllowOrigins: [[a]]\n",
       kUnmarshal + "line 2: cannot unmarshal !!seq into string"},
      {"a path", "Cors:\n  AllowOrigins: [\"https://a.example/dash\"]\n",
       kUnmarshal + bad + "\"https://a.example/dash\"" + is_not +
           "it has a path, a query or a fragment"},
      {"a final slash is a path", "Cors:\n  AllowOrigins: [\"https://a.example/\"]\n",
       kUnmarshal + bad + "\"https://a.example/\"" + is_not +
           "it has a path, a query or a fragment"},
      {"no scheme", "Cors:\n  AllowOrigins: [a.example]\n",
       kUnmarshal + bad + "\"a.example\"" + is_not + "it does not start with a scheme and \"://\""},
      {"a bad port", "Cors:\n  AllowOrigins: [\"http://a:70000\"]\n",
       kUnmarshal + bad + "\"http://a:70000\"" + is_not +
           "its port is not a number from 0 to 65535"},
      {"an empty host", "Cors:\n  AllowOrigins: [\"http://:80\"]\n",
       kUnmarshal + bad + "\"http://:80\"" + is_not +
           "its host is empty or holds characters a host cannot"},
      {"a user", "Cors:\n  AllowOrigins: [\"http://me@a\"]\n",
       kUnmarshal + bad + "\"http://me@a\"" + is_not + "it names a user"},
      {"each bad origin on its own line, in file order",
       "Cors:\n  AllowOrigins:\n    - http://ok\n    - x\n    - \"*\"\n    - http://a?b\n",
       kUnmarshal + "line 4: origin \"x\"" + is_not +
           "it does not start with a scheme and \"://\"\n  line 6: origin \"http://a?b\"" + is_not +
           "it has a path, a query or a fragment"},
  };
  for (const ErrorCase& c : cases) ExpectError(c);
}

}  // namespace
}  // namespace config
