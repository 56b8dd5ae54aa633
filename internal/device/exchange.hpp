#pragma once
// The device's line protocol: send one command, collect one answer line, split it into fields.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/serial_port.hpp"
#include "error/error.hpp"

namespace device {

// Asks for the names of the device's sensors.
inline constexpr std::string_view kHeaderRequest = ":get_data_h\r";
// Asks for the current value of every sensor, in the order of the names.
inline constexpr std::string_view kValueRequest = ":get_data\r";

// A read that ran out of time within an exchange.
inline constexpr char kNoResponse[] = "no response from the device";
// More bytes than a line may hold arrived before its end.
inline constexpr char kLineTooLong[] = "answer line longer than 1024 bytes";
// The longest answer line.
inline constexpr std::size_t kMaxLineLength = 1024;

// Drops whatever is waiting in the port's input, writes `request` and returns the bytes before the
// first CR or LF (maybe none). The rest of the read that held the terminator is dropped. Errors of
// the port pass unchanged; a read that ends empty gives kNoResponse, a 1025th byte kLineTooLong.
// With `answer_within`, a line not complete that long after the request also gives kNoResponse,
// however its bytes trickle in.
error::Result<std::string> serialPortRequest(
    SerialPort& port, std::string_view request,
    std::optional<std::chrono::nanoseconds> answer_within = std::nullopt);

bool isNoResponse(const error::Error& e);

// Splits at every ";" (k semicolons give k + 1 fields), trims "\r\n\t " at both ends of each field
// and turns every "," into ".". Never empty.
std::vector<std::string> parseResponse(std::string_view answer);

}  // namespace device
