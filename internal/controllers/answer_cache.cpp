/*
 * Serves encoded sensor answers from a per-thread cache that holds one store version at a time. A
 * request clamps its limit into a key and looks that up at the store's current version; on a miss
 * it copies the data, encodes it and files the body under the version the copy reported. Bodies
 * are shared pointers, so one already handed out outlives its eviction.
 */
#include "controllers/answer_cache.hpp"

#include <algorithm>

#include "db/data_storage.hpp"
#include "models/json.hpp"
#include "models/sensors.hpp"
#include "platform/thread_object.hpp"

namespace controllers {
namespace {

bool Matches(bool all, std::string_view name, std::int64_t limit, const AnswerKey& key) {
  return all == key.all && limit == key.limit && (all || name == key.name);
}

// Looks the key up at the store's current version; on a miss copies under one read hold (which
// also gives the version the copy shows), encodes after it and keeps the answer for that version.
template <class Build>
error::Result<Body> Cached(const AnswerKey& key, Build build) {
  AnswerCache& cache = ThreadAnswerCache();
  if (Body body = cache.Find(db::CurrentVersion(), key)) return body;
  std::uint64_t version = 0;
  // The store may move on after the lookup: with a lookup at version 7 and a copy made at 8, the
  // body must be filed under 8.
  auto built = build(version);
  if (!built) return built.error();
  // A null body is not kept, so requests for unknown names never push out real answers.
  if (*built) cache.Put(version, key, *built);
  return *built;
}

}  // namespace

Body AnswerCache::Find(std::uint64_t version, const AnswerKey& key) const {
  if (version != version_) return nullptr;
  for (const Entry& e : entries_)
    if (Matches(e.all, e.name, e.limit, key)) return e.body;
  return nullptr;
}

void AnswerCache::Put(std::uint64_t version, const AnswerKey& key, Body body) {
  if (version < version_) return;
  if (version > version_) {
    entries_.clear();
    // The vector refills from slot 0, so the replacement position must restart there too.
    oldest_ = 0;
    version_ = version;
  }
  for (Entry& e : entries_)
    if (Matches(e.all, e.name, e.limit, key)) {
      e.body = std::move(body);
      return;
    }
  // The key only views the name, so the entry takes its own copy.
  Entry entry{key.all, key.all ? std::string() : std::string(key.name), key.limit, std::move(body)};
  if (entries_.size() < kCachedAnswers) {
    entries_.push_back(std::move(entry));
    return;
  }
  entries_[oldest_] = std::move(entry);
  // With 32 slots full, the next new key replaces slot 0, the one after it slot 1, and after slot
  // 31 it wraps to 0.
  oldest_ = (oldest_ + 1) % kCachedAnswers;
}

AnswerCache& ThreadAnswerCache() {
  return platform::ThreadObject<AnswerCache>();
}

std::int64_t DistinctLimit(std::int64_t limit) {
  return std::clamp<std::int64_t>(limit, 0, kLargestDistinctLimit);
}

error::Result<Body> SensorsBody(std::int64_t limit) {
  // Clamping first lets limits 20, 21 and 1000 share one entry.
  const AnswerKey key{true, {}, DistinctLimit(limit)};
  return Cached(key, [&](std::uint64_t& version) -> error::Result<Body> {
    const models::SensorMap sensors = models::GetSensors(key.limit, &version);
    auto body = std::make_shared<std::string>();
    if (auto encoded = models::AppendJson(*body, sensors); !encoded) return encoded.error();
    return Body(std::move(body));
  });
}

error::Result<Body> SensorBody(std::string_view name, std::int64_t limit) {
  const AnswerKey key{false, name, DistinctLimit(limit)};
  return Cached(key, [&](std::uint64_t& version) -> error::Result<Body> {
    const auto sensor = models::GetSensor(name, key.limit, &version);
    // Success with a null body tells an unknown name from a failed encoding.
    if (!sensor) return Body();  // the store's error text is for us, not for clients
    auto body = std::make_shared<std::string>();
    if (auto encoded = models::AppendJson(*body, *sensor); !encoded) return encoded.error();
    return Body(std::move(body));
  });
}

}  // namespace controllers
