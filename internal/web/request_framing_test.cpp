#include "web/request_framing.hpp"

#include <gtest/gtest.h>

namespace web {
namespace {

TEST(TransferCodings, OnlyAListEndingInOneChunkedIsTaken) {
  const std::pair<std::string_view, int> cases[] = {
      {"chunked", 0},
      {"Chunked", 0},
      {" chunked ,", 0},           // empty list elements count for nothing
      {"gzip, chunked", 501},      // framed, but coded in a way we do not undo
      {"x-custom,CHUNKED", 501},   //
      {"chunked, identity", 400},  // the last coding is not chunked: the length is unknown
      {"gzip", 400},
      {"identity", 400},
      {"chunked, chunked", 400},
      {"chunked;q=1", 400},  // chunked takes no parameters
      {"", 400},
      {" , ", 400},
      {"chunked, gzip;level=9", 400},
      {"gz ip, chunked", 400},
      {";x, chunked", 400},
      {"chunked\x0b", 400},
  };
  for (const auto& [codings, status] : cases)
    EXPECT_EQ(TransferCodingsRefusal(codings), status) << '"' << codings << '"';
}

TEST(HostField, NamesAddressesAndPortsAreValidAnythingElseIsNot) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"t", true},
      {"example.com", true},
      {"example.com:8080", true},
      {"example.com:", true},
      {"127.0.0.1:80", true},
      {"[::1]", true},
      {"[::1]:8080", true},
      {"[2001:db8::1.2.3.4]", true},
      {"[v1.x:y]", true},
      {"a%2Db", true},
      {"sub!$&'()*+,;=x", true},
      {"a b/c", false},
      {"a b", false},
      {"a/b", false},
      {"a@b", false},
      {"::1", false},
      {"[::1", false},
      {"[]", false},
      {"[::g]", false},
      {"[::1]x", false},
      {"[::1]:8o", false},
      {"h:80:81", false},
      {"h:-1", false},
      {"a%2", false},
      {"a%zz", false},
      {"caf\xc3\xa9", false},
      {"a\tb", false},
  };
  for (const auto& [value, valid] : cases)
    EXPECT_EQ(IsValidHost(value), valid) << '"' << value << '"';
}

}  // namespace
}  // namespace web
