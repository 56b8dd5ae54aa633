// The store's read path as the HTTP handlers use it: copy under the read hold, then encode as JSON.
// Counters: allocs = heap allocations per iteration (operator new is counted below); for the copy
// benchmarks, hold_per_sensor = time the read hold is held per sensor copied. The Cached benchmarks
// are the sensor routes' answers as served between two changes of the store.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/allocation_count.hpp"
#include "controllers/answer_cache.hpp"
#include "db/data_storage.hpp"
#include "models/json.hpp"
#include "models/sensors.hpp"
#include "monitoring/exposition.hpp"
#include "monitoring/snapshot.hpp"

namespace {

constexpr std::int64_t kTick = 1709640187;  // 2024-03-05T12:03:07Z

// A store of `sensors` sensors with a full ring each: names T1..Tn, values like "21.5", stamps with
// nanoseconds and a non-zero offset (the longest time stamp form).
void FillStore(int sensors) {
  db::ResetForTesting();
  std::vector<std::string> names;
  for (int i = 1; i <= sensors; ++i) {
    std::string name = "T";
    name += std::to_string(i);  // not "T" + ...: g++ 12 warns wrongly (-Wrestrict) on that form
    names.push_back(std::move(name));
  }
  db::WriteHold storage;
  for (const auto& name : names) storage->PutFreshRing(name);
  for (int poll = 0; poll < static_cast<int>(db::kRingSize); ++poll) {
    for (int i = 0; i < sensors; ++i) {
      models::Record r;
      r.CreatedAt = timefmt::TimePoint{kTick + poll, 123'456'789, 3600};
      r.Value = std::to_string(20 + i % 10);
      r.Value += '.';
      r.Value += static_cast<char>('0' + poll % 10);
      storage->StoreReading(names[i], std::move(r));
    }
  }
}

class AllocationCounter {
 public:
  explicit AllocationCounter(benchmark::State& state)
      : state_(state), start_(bench::AllocationCount()) {}
  ~AllocationCounter() {
    state_.counters["allocs"] = benchmark::Counter(
        static_cast<double>(bench::AllocationCount() - start_), benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  long long start_;
};

void BM_GetSensorsAndEncode(benchmark::State& state) {
  FillStore(static_cast<int>(state.range(0)));
  std::string out;  // reused, as a connection's buffer would be
  {
    AllocationCounter count(state);
    for (auto _ : state) {
      const models::SensorMap sensors = models::GetSensors(20);
      out.clear();
      if (!models::AppendJson(out, sensors).ok()) state.SkipWithError("encoding failed");
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_GetSensorsAndEncode)->Arg(8)->Arg(200);

void BM_GetSensorAndEncode(benchmark::State& state) {
  FillStore(8);
  std::string out;
  {
    AllocationCounter count(state);
    for (auto _ : state) {
      const auto sensor = models::GetSensor("T5", 5);
      out.clear();
      if (!sensor.ok() || !models::AppendJson(out, *sensor).ok()) state.SkipWithError("failed");
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_GetSensorAndEncode);

// Only the copies under the hold: the clock runs from before RLock to after RUnlock; the result is
// destroyed outside the measured time, as a handler does after the hold.
void BM_CopyUnderReadHold(benchmark::State& state) {
  const auto sensors = state.range(0);
  FillStore(static_cast<int>(sensors));
  {
    AllocationCounter count(state);
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      db::DataStorage& storage = db::RLock();
      models::SensorMap copy = models::CopySensors(storage, 20);
      storage.RUnlock();
      const auto end = std::chrono::steady_clock::now();
      state.SetIterationTime(std::chrono::duration<double>(end - start).count());
      benchmark::DoNotOptimize(copy);
    }
  }
  state.counters["hold_per_sensor"] = benchmark::Counter(
      static_cast<double>(sensors),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CopyUnderReadHold)->Arg(8)->Arg(200)->UseManualTime();

void BM_CopyOneSensorUnderReadHold(benchmark::State& state) {
  FillStore(8);
  AllocationCounter count(state);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    db::DataStorage& storage = db::RLock();
    models::Sensor copy = models::CopySensor("T5", *storage.Find("T5"), state.range(0));
    storage.RUnlock();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyOneSensorUnderReadHold)->Arg(5)->Arg(20)->UseManualTime();

// What a /metrics scrape copies under its hold (one reading per sensor), timed like the copies
// above.
void BM_ScrapeCopyUnderReadHold(benchmark::State& state) {
  const auto sensors = state.range(0);
  FillStore(static_cast<int>(sensors));
  AllocationCounter count(state);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    db::DataStorage& storage = db::RLock();
    std::vector<monitoring::NewestReading> copy = monitoring::CopyNewestReadings(storage);
    storage.RUnlock();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ScrapeCopyUnderReadHold)->Arg(8)->Arg(200)->UseManualTime();

// A whole scrape's text: the snapshot and the exposition.
void BM_Scrape(benchmark::State& state) {
  FillStore(static_cast<int>(state.range(0)));
  AllocationCounter count(state);
  for (auto _ : state) {
    std::string text = monitoring::Exposition(monitoring::TakeSnapshot());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_Scrape)->Arg(8)->Arg(200);

void BM_EncodeOnly(benchmark::State& state) {
  FillStore(static_cast<int>(state.range(0)));
  const models::SensorMap sensors = models::GetSensors(20);
  std::string out;
  AllocationCounter count(state);
  for (auto _ : state) {
    out.clear();
    if (!models::AppendJson(out, sensors).ok()) state.SkipWithError("encoding failed");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EncodeOnly)->Arg(8)->Arg(200);

// The answers as the sensor routes get them: built once per store version, then served from the
// thread's cache (what a request pays while the store does not change).
void BM_CachedSensorsAnswer(benchmark::State& state) {
  FillStore(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  {
    AllocationCounter count(state);
    for (auto _ : state) {
      const auto body = controllers::SensorsBody(20);
      if (!body.ok()) state.SkipWithError("encoding failed");
      bytes = (*body)->size();
      benchmark::DoNotOptimize(body);
    }
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CachedSensorsAnswer)->Arg(8)->Arg(200);

void BM_CachedSensorAnswer(benchmark::State& state) {
  FillStore(8);
  AllocationCounter count(state);
  for (auto _ : state) {
    const auto body = controllers::SensorBody("T5", 5);
    if (!body.ok() || *body == nullptr) state.SkipWithError("failed");
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_CachedSensorAnswer);

// The uncontended cost of taking and releasing a read hold.
void BM_ReadHoldAlone(benchmark::State& state) {
  for (auto _ : state) {
    db::RLock().RUnlock();
  }
}
BENCHMARK(BM_ReadHoldAlone);

}  // namespace

BENCHMARK_MAIN();
