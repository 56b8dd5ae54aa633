// The configuration decoder, fed the bytes of a file.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/checks.hpp"
#include "config/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  config::Config first;
  const error::Status status = config::Parse(bytes, first);
  if (!status) fuzzcheck::Require(!status.error().message.empty(), "a failure without a text");

  // The decoder is a function of the bytes: a second run over a fresh record agrees in outcome,
  // text and record.
  config::Config second;
  const error::Status again = config::Parse(bytes, second);
  fuzzcheck::Require(static_cast<bool>(status) == static_cast<bool>(again),
                     "two runs disagree on success", bytes);
  if (!status) {
    fuzzcheck::Require(status.error().message == again.error().message,
                       "two runs give different texts", status.error().message);
  } else {
    fuzzcheck::Require(first == second, "two runs decode different records", bytes);
  }

  // Missing keys leave fields as they were: decoding into a filled record keeps what the file
  // does not name, so a success over an empty record also succeeds over a filled one.
  config::Config filled;
  filled.SerialPort.Name = "COM3";
  filled.SerialPort.RequestPeriodSecs = 7;
  filled.HttpServer.Address = "127.0.0.1";
  filled.HttpServer.Port = 8080;
  const error::Status over_filled = config::Parse(bytes, filled);
  fuzzcheck::Require(static_cast<bool>(over_filled) == static_cast<bool>(status),
                     "the starting record changes the outcome", bytes);
  return 0;
}
