#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "controllers/controllers.hpp"
#include "device/engine.hpp"
#include "models/sensors.hpp"
#include "tools/stress/runs.hpp"
#include "web/failure_guard.hpp"
#include "web/request_log.hpp"

namespace stress {
namespace {

// Readers that copy from the store, and HTTP clients: with the poller, five times the cores of a
// small PC, so threads are preempted inside their holds.
constexpr int kStoreReaders = 6;
constexpr int kClients = 4;
// Polls per run: a run lasts a second or two, so runs (fresh threads) come often.
constexpr std::uint64_t kPolls = 300;
// Reads each reader or client still makes after the last poll, so that poll is read too.
constexpr std::uint64_t kReadsAfterPolls = 20;
// The newest readings asked for by one sensor's readers: fewer than a ring holds.
constexpr std::int64_t kShortLimit = 5;
// Poll n is stamped kFirstStamp + n seconds and has the value "n" for every sensor.
constexpr std::int64_t kFirstStamp = 1'700'000'000;

const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = {"T1", "T2", "H", "P", "T10", "x", "y", "z"};
  return names;
}

// Readings n, n-1, ... newest first, each with its poll's stamp; at most `limit` of them.
bool WholePolls(const models::Sensor& sensor, std::size_t limit) {
  if (sensor.Records.size() > limit) return false;
  for (std::size_t k = 0; k < sensor.Records.size(); ++k) {
    const std::int64_t n = std::stoll(sensor.Records[0].Value) - static_cast<std::int64_t>(k);
    const auto& r = sensor.Records[k];
    if (r.Value != std::to_string(n) || r.CreatedAt.seconds != kFirstStamp + n) return false;
  }
  return true;
}

// Every sensor, each with whole polls, all with the same newest poll.
bool OneMoment(const models::SensorMap& sensors) {
  if (sensors.empty()) return true;
  if (sensors.size() != Names().size()) return false;
  const auto& first = sensors.begin()->second.Records;
  for (const auto& [name, s] : sensors) {
    if (s.Name != name || !WholePolls(s, db::kRingSize) || s.Records.size() != first.size() ||
        (!first.empty() && s.Records[0].Value != first[0].Value)) {
      return false;
    }
  }
  return true;
}

// The "value" strings of a JSON answer, in order (the values here are plain digits).
std::vector<std::string> ValuesIn(std::string_view body) {
  constexpr std::string_view kKey = R"("value":")";
  std::vector<std::string> values;
  for (auto at = body.find(kKey); at != std::string_view::npos; at = body.find(kKey, at)) {
    at += kKey.size();
    const auto end = body.find('"', at);
    if (end == std::string_view::npos) break;
    values.emplace_back(body.substr(at, end - at));
  }
  return values;
}

bool Countdown(const std::vector<std::string>& values, std::size_t from, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    if (values[from + k] != std::to_string(std::stoll(values[from]) - static_cast<long long>(k))) {
      return false;
    }
  }
  return true;
}

// GET /sensors: the same countdown for every sensor.
bool WholeMapAnswer(const std::vector<std::string>& values) {
  const std::size_t sensors = Names().size();
  if (values.size() % sensors != 0) return false;
  const std::size_t depth = values.size() / sensors;
  for (std::size_t s = 0; s < sensors; ++s) {
    for (std::size_t k = 0; k < depth; ++k) {
      if (values[s * depth + k] != values[k]) return false;
    }
  }
  return depth == 0 || Countdown(values, 0, depth);
}

web::Request Get(std::string target) {
  web::Request r;
  r.method = "GET";
  r.target = std::move(target);
  return r;
}

}  // namespace

std::unique_ptr<web::Engine> MakeEngine(Totals& totals) {
  auto engine = std::make_unique<web::Engine>();
  engine->Use(web::RequestLog(web::RequestLogOptions{false, [](std::string_view) {}}));
  engine->Use(web::FailureGuard(web::FailureGuardOptions{[&totals](std::string_view report) {
    totals.Fault("the failure guard reported: " + std::string(report));
  }}));
  controllers::Router(*engine);
  return engine;
}

// The HTTP clients' threads, waiting between store runs for the next one.
class ClientCrew {
 public:
  ClientCrew(Totals& totals, const web::Engine& engine) : totals_(totals), engine_(engine) {
    for (int i = 0; i < kClients; ++i) threads_.emplace_back([this, i] { Loop(i); });
  }

  // One store run's answers: each client answers until `polled_all` and kReadsAfterPolls
  // more, counting into `reads`; client i's state is workers[first + i]. Returns when all are
  // done.
  void Serve(Workers& workers, std::size_t first, std::atomic<std::uint64_t>& reads,
             const std::atomic<bool>& polled_all) {
    std::unique_lock guard(mutex_);
    workers_ = &workers;
    first_ = first;
    reads_ = &reads;
    polled_all_ = &polled_all;
    busy_ = kClients;
    ++run_;
    changed_.notify_all();
    changed_.wait(guard, [this] { return busy_ == 0; });
  }

 private:
  void Loop(int i) {
    std::uint64_t served = 0;
    for (;;) {
      WorkerState* me = nullptr;
      std::atomic<std::uint64_t>* reads = nullptr;
      const std::atomic<bool>* polled_all = nullptr;
      {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [&] { return run_ != served; });
        served = run_;
        me = &(*workers_)[first_ + static_cast<std::size_t>(i)];
        reads = reads_;
        polled_all = polled_all_;
      }
      me->os_thread_id.store(CurrentThreadId());
      Answer(i, *me, *reads, *polled_all);
      me->finished.store(true);
      std::lock_guard guard(mutex_);
      if (--busy_ == 0) changed_.notify_all();
    }
  }

  void Answer(int i, WorkerState& me, std::atomic<std::uint64_t>& reads,
              const std::atomic<bool>& polled_all) {
    std::uint64_t after_polls = 0;
    for (std::size_t round = 0; after_polls < kReadsAfterPolls; ++round) {
      if (polled_all.load()) ++after_polls;
      me.doing = "answering GET /sensors";
      const auto all = engine_.Handle(Get("/sensors"), "127.0.0.1:1");
      if (all.status != 200 || !WholeMapAnswer(ValuesIn(all.body))) {
        totals_.Fault("GET /sensors answered " + std::to_string(all.status) + ": " +
                      all.body.substr(0, 200));
      }
      const std::string& name = Names()[(round + static_cast<std::size_t>(i)) % Names().size()];
      me.doing = "answering GET /sensors/<name>?limit=5";
      const auto one = engine_.Handle(
          Get("/sensors/" + name + "?limit=" + std::to_string(kShortLimit)), "127.0.0.1:1");
      const auto values = ValuesIn(one.body);
      if (one.status != 200 || values.size() > static_cast<std::size_t>(kShortLimit) ||
          !Countdown(values, 0, values.size())) {
        totals_.Fault("GET /sensors/" + name + " answered " + std::to_string(one.status) + ": " +
                      one.body.substr(0, 200));
      }
      ++reads;
      ++totals_.answers;
      ++me.done;
    }
  }

  Totals& totals_;
  const web::Engine& engine_;
  std::mutex mutex_;  // guards the members below
  std::condition_variable changed_;
  std::uint64_t run_ = 0;
  int busy_ = 0;
  Workers* workers_ = nullptr;  // a deque: elements are reached by index, never by pointer steps
  std::size_t first_ = 0;
  std::atomic<std::uint64_t>* reads_ = nullptr;
  const std::atomic<bool>* polled_all_ = nullptr;
  std::vector<std::thread> threads_;  // never joined: they end with the process
};

ClientCrew& MakeClientCrew(Totals& totals, const web::Engine& engine) {
  // Never destroyed: its threads must not end before the process does.
  return *new ClientCrew(totals, engine);
}

void StoreRun(Watchdog& watchdog, Totals& totals, ClientCrew& clients, std::uint64_t run) {
  std::atomic<std::uint64_t> reads{0};
  std::atomic<bool> polled_all{false};
  Workers workers;
  workers.emplace_back("poller");
  for (int i = 0; i < kStoreReaders; ++i) workers.emplace_back("store reader " + std::to_string(i));
  for (int i = 0; i < kClients; ++i) workers.emplace_back("HTTP client " + std::to_string(i));
  watchdog.Watch("store " + std::to_string(run), &workers, nullptr);

  // Fresh rings before any reader starts: every copy of this run shows this run's polls only.
  device::putFreshRings(Names());

  std::vector<std::thread> threads;
  threads.push_back(StartWorker(workers[0], [&, me = &workers[0]] {
    for (std::uint64_t n = 1; n <= kPolls; ++n) {
      me->doing = "waiting for a reader to read";
      AwaitChange(reads, reads.load());
      timefmt::TimePoint t;
      t.seconds = kFirstStamp + static_cast<std::int64_t>(n);
      me->doing = "storing a poll (write hold)";
      device::addSensorValuesToStorage(
          Names(), std::vector<std::string>(Names().size(), std::to_string(n)), t);
      ++totals.polls;
      ++me->done;
    }
    polled_all.store(true);
  }));
  for (int i = 0; i < kStoreReaders; ++i) {
    WorkerState* me = &workers[static_cast<std::size_t>(1 + i)];
    threads.push_back(StartWorker(*me, [&, me, i] {
      std::uint64_t after_polls = 0;
      for (std::size_t round = 0; after_polls < kReadsAfterPolls; ++round) {
        if (polled_all.load()) ++after_polls;
        me->doing = "copying every sensor (read hold)";
        if (!OneMoment(models::GetSensors(static_cast<std::int64_t>(db::kRingSize)))) {
          totals.Fault("a copy of every sensor showed a half-stored poll");
        }
        const std::string& name = Names()[(round + static_cast<std::size_t>(i)) % Names().size()];
        me->doing = "copying one sensor (read hold)";
        const auto sensor = models::GetSensor(name, kShortLimit);
        if (!sensor.ok() || sensor->Name != name ||
            !WholePolls(*sensor, static_cast<std::size_t>(kShortLimit))) {
          totals.Fault("a copy of sensor " + name + " was wrong");
        }
        ++reads;
        ++totals.store_reads;
        ++me->done;
      }
    }));
  }
  clients.Serve(workers, 1 + kStoreReaders, reads, polled_all);
  for (auto& t : threads) t.join();
  watchdog.Unwatch();
}

}  // namespace stress
