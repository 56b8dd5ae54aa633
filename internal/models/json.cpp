#include "models/json.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include "json/writer.hpp"
#include "timefmt/time_point.hpp"

namespace models {
namespace {

// Room to reserve per Record besides its value: the fixed members and three time stamps with
// nanoseconds and offsets come to about 120 bytes.
constexpr std::size_t kRecordJsonBytes = 128;

// Each writer gives the time point it could not write, or nullptr when all went in.
using Failure = const timefmt::TimePoint*;

// Written time stamps by time point. One poll's stamp recurs once per sensor and UpdatedAt is
// always the zero time point, so most stamps of a document are copies of one written before.
class StampCache {
 public:
  // Appends the stamp of `t` as a JSON string; nullptr, or `t` when its year cannot be written.
  Failure AppendQuoted(std::string& out, const timefmt::TimePoint& t) {
    Entry& entry = entries_[SlotOf(t)];
    out.push_back('"');
    if (entry.size != 0 && entry.t == t) {
      out.append(entry.text, entry.size);
    } else {
      // The RFC 3339 form holds only digits and - : . + T Z: nothing to escape.
      const std::size_t start = out.size();
      if (!timefmt::AppendRfc3339(out, t)) return &t;
      const std::size_t size = out.size() - start;
      if (size <= sizeof entry.text) {
        entry.t = t;
        entry.size = static_cast<std::uint8_t>(size);
        out.copy(entry.text, size, start);
      }
    }
    out.push_back('"');
    return nullptr;
  }

 private:
  static constexpr std::size_t kSlots = 64;  // a power of two, above the 20 polls of a full ring

  struct Entry {
    timefmt::TimePoint t;
    std::uint8_t size = 0;  // 0: nothing cached
    char text[35];          // the longest form: 2006-01-02T15:04:05.999999999-07:00
  };

  static std::size_t SlotOf(const timefmt::TimePoint& t) {
    // Successive polls differ in the seconds; the other parts only spread what is left.
    const auto mixed =
        static_cast<std::uint64_t>(t.seconds) ^
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(t.nanoseconds)) * 7) ^
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(t.offset_seconds)) << 3);
    return static_cast<std::size_t>(mixed % kSlots);
  }

  std::array<Entry, kSlots> entries_;
};

Failure AppendRecord(std::string& out, const Record& record, StampCache& stamps) {
  out.append(R"({"ID":)");
  json::AppendUint(out, record.ID);
  out.append(R"(,"CreatedAt":)");
  if (auto failed = stamps.AppendQuoted(out, record.CreatedAt)) return failed;
  out.append(R"(,"UpdatedAt":)");
  if (auto failed = stamps.AppendQuoted(out, record.UpdatedAt)) return failed;
  out.append(R"(,"DeletedAt":)");
  if (record.DeletedAt) {
    if (auto failed = stamps.AppendQuoted(out, *record.DeletedAt)) return failed;
  } else {
    json::AppendNull(out);
  }
  out.append(R"(,"value":)");
  json::AppendString(out, record.Value);
  out.push_back('}');
  return nullptr;
}

Failure AppendSensor(std::string& out, const Sensor& sensor, StampCache& stamps) {
  out.append(R"({"name":)");
  json::AppendString(out, sensor.Name);
  out.append(R"(,"records":[)");
  bool first = true;
  for (const Record& record : sensor.Records) {
    if (!first) out.push_back(',');
    first = false;
    if (auto failed = AppendRecord(out, record, stamps)) return failed;
  }
  out.append("]}");
  return nullptr;
}

std::size_t EstimateBytes(const Sensor& sensor) {
  std::size_t bytes = 32 + 2 * sensor.Name.size();
  for (const Record& record : sensor.Records) bytes += kRecordJsonBytes + record.Value.size();
  return bytes;
}

Failure AppendSensors(std::string& out, const SensorMap& sensors, StampCache& stamps) {
  std::size_t estimate = 2;
  for (const auto& [name, sensor] : sensors) estimate += EstimateBytes(sensor) + name.size();
  out.reserve(out.size() + estimate);

  out.push_back('{');
  bool first = true;
  for (const auto& [name, sensor] : sensors) {  // std::map: already in the names' byte order
    if (!first) out.push_back(',');
    first = false;
    json::AppendMemberName(out, name);
    if (auto failed = AppendSensor(out, sensor, stamps)) return failed;
  }
  out.push_back('}');
  return nullptr;
}

// Runs one writer; on failure cuts `out` back to where it was and names the year that cannot be
// written.
template <class Writer, class Value>
error::Status Encode(std::string& out, const Value& value, Writer writer) {
  const std::size_t start = out.size();
  StampCache stamps;
  const Failure failed = writer(out, value, stamps);
  if (failed == nullptr) return {};
  out.resize(start);
  return error::Error{"json: cannot encode time point: year " +
                      std::to_string(timefmt::Civil(*failed).year) + " is outside 0..9999"};
}

}  // namespace

error::Status AppendJson(std::string& out, const Record& record) {
  out.reserve(out.size() + kRecordJsonBytes + record.Value.size());
  return Encode(out, record, AppendRecord);
}

error::Status AppendJson(std::string& out, const Sensor& sensor) {
  out.reserve(out.size() + EstimateBytes(sensor));
  return Encode(out, sensor, AppendSensor);
}

error::Status AppendJson(std::string& out, const SensorMap& sensors) {
  return Encode(out, sensors, AppendSensors);
}

}  // namespace models
