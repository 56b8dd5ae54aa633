#pragma once
// Encoded answers of the sensor routes, kept per store version. The store changes at most once per
// polling period while it may be read thousands of times a second, so each answer is copied and
// encoded once per change of the store, limit and sensor, and then served as it is: the same bytes
// a fresh copy would give.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/sensor_ring.hpp"
#include "error/error.hpp"

namespace controllers {

// Limits above this read the same as it: a ring holds no more readings.
inline constexpr std::int64_t kLargestDistinctLimit = static_cast<std::int64_t>(db::kRingSize);
// Answers kept per thread: far above the few (limit, sensor) pairs clients ask for at a time, and a
// bound on what asking for many different ones can make us hold.
inline constexpr std::size_t kCachedAnswers = 32;

using Body = std::shared_ptr<const std::string>;

// Which answer: the map of all sensors, or one sensor by name, with a limit in 0..20.
struct AnswerKey {
  bool all = true;
  std::string_view name;  // when not `all`
  std::int64_t limit = 0;
};

// Answers of one store version. Used by one thread (see ThreadAnswerCache).
class AnswerCache {
 public:
  // The body kept for the key at this version, or null.
  Body Find(std::uint64_t version, const AnswerKey& key) const;
  // Keeps the body built at `version`. A newer version drops every answer of the older one; an
  // older version than the one kept is not kept. When full, the oldest entry makes room.
  void Put(std::uint64_t version, const AnswerKey& key, Body body);
  std::size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    bool all;
    std::string name;
    std::int64_t limit;
    Body body;
  };
  std::uint64_t version_ = 0;
  std::vector<Entry> entries_;
  std::size_t oldest_ = 0;  // the entry the next Put replaces when full
};

// The calling thread's cache: one per thread, so a lookup takes no lock and shares nothing.
AnswerCache& ThreadAnswerCache();

// The limit as the store reads it, clamped into 0..kLargestDistinctLimit.
std::int64_t DistinctLimit(std::int64_t limit);

// GET /sensors: the JSON map of every sensor with up to `limit` readings. Fails when encoding does.
error::Result<Body> SensorsBody(std::int64_t limit);
// GET /sensors/:name: the sensor's JSON, or null when the store does not hold the name. Fails when
// encoding does.
error::Result<Body> SensorBody(std::string_view name, std::int64_t limit);

}  // namespace controllers
