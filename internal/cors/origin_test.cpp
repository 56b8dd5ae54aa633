#include "cors/origin.hpp"

#include <gtest/gtest.h>

namespace cors {
namespace {

TEST(Origin, CheckTakesASchemeAHostAndAPortOnly) {
  const std::pair<std::string_view, bool> cases[] = {
      {"*", true},
      {"https://grafana.lab.example", true},
      {"http://localhost:3000", true},
      {"http://127.0.0.1:8080", true},
      {"http://[::1]:8080", true},
      {"app+x-1.y://host", true},
      {"http://host:0", true},
      {"http://host:65535", true},
      {"http://host:65536", false},
      {"http://host:", false},
      {"http://host:80x", false},
      {"http://host/", false},
      {"http://host/path", false},
      {"http://host?q", false},
      {"http://host#f", false},
      {"http://user@host", false},
      {"http://", false},
      {"http://ho st", false},
      {"http://[::1", false},
      {"host:80", false},
      {"1http://host", false},
      {"://host", false},
      {"**", false},
      {"", false},
      {"null", false},
  };
  for (const auto& [origin, ok] : cases) EXPECT_EQ(CheckOrigin(origin).ok(), ok) << origin;
}

TEST(Origin, MatchingIsExactButForAsciiCase) {
  const std::vector<std::string> listed{"https://grafana.lab.example", "http://localhost:3000"};
  const std::vector<std::string> any{"http://a", "*"};
  struct Case {
    const std::vector<std::string>& allowed;
    std::string_view origin;
    bool want;
  };
  const Case cases[] = {
      {listed, "https://grafana.lab.example", true},
      {listed, "HTTPS://Grafana.Lab.Example", true},
      {listed, "http://localhost:3000", true},
      {listed, "http://localhost:3001", false},
      {listed, "http://localhost", false},
      {listed, "http://grafana.lab.example", false},
      {listed, "https://grafana.lab.example.evil", false},
      {listed, "https://evil.grafana.lab.example", false},
      {listed, "", false},
      {listed, "null", false},
      {any, "https://anything.example", true},
      {any, "null", true},
      {any, "", false},
      {{}, "http://a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAllowed(c.allowed, c.origin), c.want) << c.origin;
}

}  // namespace
}  // namespace cors
