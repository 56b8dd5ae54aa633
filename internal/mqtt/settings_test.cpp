/*
 * Runs ParseBroker on single texts and MakeSettings on sections that start from config's defaults.
 * Refusals are checked by their message, not just by failing, so a case cannot pass because some
 * other check refused it. The defaults for the topic and the discovery prefix are pinned here too.
 */
#include "mqtt/settings.hpp"

#include <gtest/gtest.h>

namespace mqtt {
namespace {

TEST(ParseBroker, TakesHostsWithOptionalPorts) {
  // Covers the default port, both ends of the port range, and IPv6 addresses, whose brackets do
  // not become part of the host.
  const struct {
    std::string text;
    BrokerAddress want;
  } cases[] = {
      {"192.168.1.10:1883", {"192.168.1.10", 1883}},
      {"192.168.1.10", {"192.168.1.10", kDefaultPort}},
      {"broker.lab.example", {"broker.lab.example", kDefaultPort}},
      {"my_broker-2:8883", {"my_broker-2", 8883}},
      {"localhost:1", {"localhost", 1}},
      {"localhost:65535", {"localhost", 65535}},
      {"[::1]", {"::1", kDefaultPort}},
      {"[fe80::1:2]:1884", {"fe80::1:2", 1884}},
  };
  for (const auto& c : cases) {
    auto got = ParseBroker(c.text);
    // ASSERT leaves the test before the result is dereferenced, and gtest evaluates the streamed
    // text only on failure, so error() is not called on a good result.
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseBroker, RefusesWhatIsNotAHostAndPort) {
  for (const std::string text : {"",
                                 ":1883",
                                 "mqtt://broker:1883",
                                 "broker:1883/x",
                                 "broker:",
                                 "broker:0",
                                 "broker:65536",
                                 "broker:18a3",
                                 "broker:+1883",
                                 "broker:1883:1",
                                 "user@broker",
                                 "bro ker",
                                 " broker",
                                 "broker:1883 ",
                                 "::1",
                                 "[::1",
                                 "[::1]1883",
                                 "[]:1883",
                                 "[host]:1883",
                                 "br\xC3\xB6ker"}) {
    auto got = ParseBroker(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().message,
              "Mqtt: Broker \"" + text +
                  "\" is not a host with an optional port (like 192.168.1.10:1883)");
  }
}

// The other fields keep config's defaults, which the tests below rely on.
config::mqtt Section(std::string broker) {
  config::mqtt m;
  m.Broker = std::move(broker);
  return m;
}

TEST(MakeSettings, CompletesTheSection) {
  config::mqtt section = Section("b:2000");
  section.Username = "u";
  section.Password = "p";
  auto got = MakeSettings(section, "lab-pc");
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->broker, (BrokerAddress{"b", 2000}));
  // The text as written, port included, not rebuilt from the parsed address.
  EXPECT_EQ(got->broker_text, "b:2000");
  // Not set above: this and "homeassistant" below come from config's defaults.
  EXPECT_EQ(got->topic, "tavrix");
  EXPECT_EQ(got->client_id, "tavrix-lab-pc");
  EXPECT_EQ(got->username, "u");
  EXPECT_EQ(got->password, "p");
  EXPECT_FALSE(got->discovery);
  EXPECT_EQ(got->discovery_prefix, "homeassistant");

  // A ClientId that is set wins, and the host name is ignored.
  section.ClientId = "oven";
  EXPECT_EQ(MakeSettings(section, "lab-pc")->client_id, "oven");
}

// What the broker would refuse is refused at start, with the key named (a password never shown);
// a host name in a legacy code page still makes a client id the broker takes.
TEST(MakeSettings, RefusesStringsMqttCannotCarry) {
  // The username is built with its length, since a plain literal would end at the NUL. The
  // password literal is split because "c" is a hex digit and would be read as part of \xFF.
  const struct {
    std::string client_id, username, password, want;
  } cases[] = {
      {"\xE4ofen", "", "", "Mqtt: ClientId \"\xE4ofen\" is not UTF-8 text"},
      {"", std::string("u\0v", 3), "", "Mqtt: Username \"u"},
      {"", "u",
       "s\xFF"
       "cret",
       "Mqtt: Password is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    config::mqtt section = Section("b");
    section.ClientId = c.client_id;
    section.Username = c.username;
    section.Password = c.password;
    auto got = MakeSettings(section, "h");
    ASSERT_FALSE(got.ok()) << c.want;
    // rfind from position 0 matches only at the start. The username case needs this: its expected
    // text stops just before the NUL in the message.
    EXPECT_EQ(got.error().message.rfind(c.want, 0), 0u) << got.error().message;
    // Matters for the password case: the error must not repeat the value.
    EXPECT_EQ(got.error().message.find("s\xFF"
                                       "cret"),
              std::string::npos);
  }
  // The single byte \xE4 is not valid UTF-8 before "h" and is replaced; the two-byte form on the
  // next line is valid and kept.
  EXPECT_EQ(MakeSettings(Section("b"), "Kr\xE4he-pc")->client_id, "tavrix-Kr_he-pc");
  EXPECT_EQ(MakeSettings(Section("b"), "Kr\xC3\xA4he-pc")->client_id, "tavrix-Kr\xC3\xA4he-pc");
}

TEST(MakeSettings, RefusesPrefixesThatCannotBeginATopic) {
  // A prefix may have several levels and hold a percent sign or non-ASCII letters; wildcards,
  // control characters and broken UTF-8 are refused. The last row repeats a refused
  // DiscoveryPrefix with discovery off, where it is accepted.
  const struct {
    std::string topic;
    bool discovery;
    std::string discovery_prefix;
    std::string want;  // empty: accepted
  } cases[] = {
      {"tavrix/oven", false, "", ""},
      {"plant/%25/ä", true, "ha/x", ""},
      {"", false, "homeassistant", "Mqtt: Topic \"\" cannot begin a topic"},
      {"a/+/b", false, "homeassistant", "Mqtt: Topic \"a/+/b\" cannot begin a topic"},
      {"a/#", false, "homeassistant", "Mqtt: Topic \"a/#\" cannot begin a topic"},
      {"a\tb", false, "homeassistant", "Mqtt: Topic \"a\tb\" cannot begin a topic"},
      {"a\xFF", false, "homeassistant", "Mqtt: Topic \"a\xFF\" cannot begin a topic"},
      {"tavrix", true, "", "Mqtt: DiscoveryPrefix \"\" cannot begin a topic"},
      {"tavrix", true, "ha/#", "Mqtt: DiscoveryPrefix \"ha/#\" cannot begin a topic"},
      {"tavrix", false, "ha/#", ""},  // not used without discovery
  };
  for (const auto& c : cases) {
    config::mqtt section = Section("b");
    section.Topic = c.topic;
    section.Discovery = c.discovery;
    section.DiscoveryPrefix = c.discovery_prefix;
    auto got = MakeSettings(section, "h");
    if (c.want.empty()) {
      EXPECT_TRUE(got.ok()) << c.topic << " " << c.discovery_prefix;
    } else {
      ASSERT_FALSE(got.ok()) << c.topic << " " << c.discovery_prefix;
      // Compares only the start, which names the key and shows its value; the explanation after it
      // is the same for each.
      EXPECT_EQ(got.error().message.substr(0, c.want.size()), c.want);
    }
  }
}

TEST(MakeSettings, ABadBrokerIsRefusedFirst) {
  config::mqtt section = Section("a b");
  // Also refused on its own, so the message shows which check ran first.
  section.Topic = "";
  auto got = MakeSettings(section, "h");
  ASSERT_FALSE(got.ok());
  // 18 is the length of the expected text, quotes included.
  EXPECT_EQ(got.error().message.substr(0, 18), "Mqtt: Broker \"a b\"");
}

}  // namespace
}  // namespace mqtt
