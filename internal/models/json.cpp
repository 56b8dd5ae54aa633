#include "models/json.hpp"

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

Failure AppendTime(std::string& out, const timefmt::TimePoint& t) {
  // The RFC 3339 form holds only digits and - : . + T Z: nothing to escape.
  out.push_back('"');
  if (!timefmt::AppendRfc3339(out, t)) return &t;
  out.push_back('"');
  return nullptr;
}

Failure AppendRecord(std::string& out, const Record& record) {
  out.append(R"({"ID":)");
  json::AppendUint(out, record.ID);
  out.append(R"(,"CreatedAt":)");
  if (auto failed = AppendTime(out, record.CreatedAt)) return failed;
  out.append(R"(,"UpdatedAt":)");
  if (auto failed = AppendTime(out, record.UpdatedAt)) return failed;
  out.append(R"(,"DeletedAt":)");
  if (record.DeletedAt) {
    if (auto failed = AppendTime(out, *record.DeletedAt)) return failed;
  } else {
    json::AppendNull(out);
  }
  out.append(R"(,"value":)");
  json::AppendString(out, record.Value);
  out.push_back('}');
  return nullptr;
}

Failure AppendSensor(std::string& out, const Sensor& sensor) {
  out.append(R"({"name":)");
  json::AppendString(out, sensor.Name);
  out.append(R"(,"records":[)");
  bool first = true;
  for (const Record& record : sensor.Records) {
    if (!first) out.push_back(',');
    first = false;
    if (auto failed = AppendRecord(out, record)) return failed;
  }
  out.append("]}");
  return nullptr;
}

std::size_t EstimateBytes(const Sensor& sensor) {
  std::size_t bytes = 32 + 2 * sensor.Name.size();
  for (const Record& record : sensor.Records) bytes += kRecordJsonBytes + record.Value.size();
  return bytes;
}

Failure AppendSensors(std::string& out, const SensorMap& sensors) {
  std::size_t estimate = 2;
  for (const auto& [name, sensor] : sensors) estimate += EstimateBytes(sensor) + name.size();
  out.reserve(out.size() + estimate);

  out.push_back('{');
  bool first = true;
  for (const auto& [name, sensor] : sensors) {  // std::map: already in the names' byte order
    if (!first) out.push_back(',');
    first = false;
    json::AppendMemberName(out, name);
    if (auto failed = AppendSensor(out, sensor)) return failed;
  }
  out.push_back('}');
  return nullptr;
}

// Runs one writer; on failure cuts `out` back to where it was and names the year that cannot be
// written.
template <class Writer, class Value>
error::Status Encode(std::string& out, const Value& value, Writer writer) {
  const std::size_t start = out.size();
  const Failure failed = writer(out, value);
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
