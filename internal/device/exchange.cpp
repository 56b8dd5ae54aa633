#include "device/exchange.hpp"

#include <algorithm>
#include <array>

namespace device {

error::Result<std::string> serialPortRequest(
    SerialPort& port, std::string_view request,
    std::optional<std::chrono::nanoseconds> answer_within) {
  // What is still waiting belongs to an earlier request (a late LF after a CR, an answer that came
  // after its time-out); read now it would be taken for this request's answer.
  if (auto flushed = port.FlushInput(); !flushed) return flushed.error();
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (answer_within) deadline = port.Now() + *answer_within;
  if (auto written = port.Write(request); !written) return written.error();

  std::array<char, kReadBufferSize> buffer;
  std::string line;
  line.reserve(kMaxLineLength);
  for (;;) {
    auto got = port.Read(buffer, deadline);
    if (!got) return got.error();
    if (*got == 0) return error::Error{kNoResponse};
    for (std::size_t i = 0; i < *got; ++i) {
      const char byte = buffer[i];
      if (byte == '\r' || byte == '\n') return line;
      if (line.size() == kMaxLineLength) return error::Error{kLineTooLong};
      line.push_back(byte);
    }
  }
}

bool isNoResponse(const error::Error& e) {
  return e.message == kNoResponse;
}

std::vector<std::string> parseResponse(std::string_view answer) {
  constexpr std::string_view kBlanks = "\r\n\t ";
  std::vector<std::string> fields;
  for (;;) {
    const std::size_t end = answer.find(';');
    std::string_view field = answer.substr(0, end);
    const std::size_t first = field.find_first_not_of(kBlanks);
    field = first == std::string_view::npos
                ? std::string_view{}
                : field.substr(first, field.find_last_not_of(kBlanks) - first + 1);
    std::string text(field);
    std::replace(text.begin(), text.end(), ',', '.');
    fields.push_back(std::move(text));
    if (end == std::string_view::npos) return fields;
    answer.remove_prefix(end + 1);
  }
}

}  // namespace device
