#include "mqtt/topics.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mqtt {
namespace {

TEST(EscapeLevel, KeepsEveryNameOneLevelWithoutWildcards) {
  const struct {
    std::string name;
    std::string want;
  } cases[] = {
      {"T1", "T1"},
      {"", ""},
      {"Humidity %", "Humidity %25"},
      {"a/b", "a%2Fb"},
      {"+", "%2B"},
      {"#", "%23"},
      {"%2F", "%252F"},
      {std::string("a\0b", 3), "a%00b"},
      {"\t\r\n\x1F", "%09%0D%0A%1F"},
      {" ~!$&'()*,;=:@[]", " ~!$&'()*,;=:@[]"},  // printable ASCII other than the four stays
      {"Temp. \xC2\xB0"
       "C",
       "Temp. \xC2\xB0"
       "C"},  // °: UTF-8 stays as it is
      {"\xE6\xB8\xA9\xE5\xBA\xA6", "\xE6\xB8\xA9\xE5\xBA\xA6"},
      {"\xF0\x9F\x8C\xA1", "\xF0\x9F\x8C\xA1"},
      // What a broker refuses in a topic: DEL, C1 controls, non-characters, bytes that are not
      // UTF-8 (a stray continuation, a cut sequence, an overlong form, a surrogate).
      {"a\x7F", "a%7F"},
      {"\xC2\x85", "%C2%85"},
      {"\xEF\xB7\x90", "%EF%B7%90"},
      {"\xEF\xBF\xBF", "%EF%BF%BF"},
      {"\x80x", "%80x"},
      {"\xE6\xB8", "%E6%B8"},
      {"\xC0\xAF", "%C0%AF"},
      {"\xED\xA0\x80", "%ED%A0%80"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeLevel(c.name), c.want) << c.name;
}

TEST(Topics, AreBuiltFromThePrefixes) {
  EXPECT_EQ(StatusTopic("tavrix/oven"), "tavrix/oven/status");
  EXPECT_EQ(SensorTopic("tavrix/oven", "T/1"), "tavrix/oven/sensors/T%2F1");
  EXPECT_EQ(DiscoveryTopic("homeassistant", "tavrix-oven", "5431"),
            "homeassistant/sensor/tavrix-oven/5431/config");
}

TEST(Topics, NodeIdKeepsOnlyWhatHomeAssistantTakes) {
  const struct {
    std::string client_id, want;
  } cases[] = {
      {"tavrix-oven_2", "tavrix-oven_2"},
      {"lab pc.local/1", "lab_pc_local_1"},
      {"\xC3\xB6", "__"},  // one "_" per byte
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NodeId(c.client_id), c.want) << c.client_id;
}

TEST(Topics, ObjectIdIsTheNamesBytesInLowerCaseHex) {
  const struct {
    std::string name, want;
  } cases[] = {
      {"T1", "5431"},
      {"Humidity %/\xFF", "48756d696469747920252fff"},
      {"\xC3\xB6", "c3b6"},
      {std::string("\0", 1), "00"},
  };
  for (const auto& c : cases) EXPECT_EQ(ObjectId(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace mqtt
