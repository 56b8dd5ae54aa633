// The device package against the simulator on a real pseudo-terminal: the Linux serial port, the
// request engine with its real ticker, and the port search.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "device/engine.hpp"
#include "device/exchange.hpp"
#include "device/port_search.hpp"
#include "devsim_process.hpp"
#include "logging/log.hpp"

namespace device {
namespace {

using namespace std::chrono_literals;
using e2e::DevsimProcess;

struct Exited {
  int status;
};

struct StoredSet {
  std::vector<std::string> values;
  timefmt::TimePoint t;
};

// What the engine put in the store and logged; filled by the engine's task, read by the test.
class Recorder {
 public:
  void Rings(const std::vector<std::string>& names) {
    std::lock_guard lock(mutex_);
    rings_.push_back(names);
  }
  void Values(const std::vector<std::string>& values, const timefmt::TimePoint& t) {
    std::lock_guard lock(mutex_);
    stored_.push_back({values, t});
  }
  void Log(std::string_view entry) {
    std::lock_guard lock(mutex_);
    log_.emplace_back(entry.substr(20, entry.size() - 21));  // without stamp and line feed
  }
  std::vector<std::vector<std::string>> rings() {
    std::lock_guard lock(mutex_);
    return rings_;
  }
  std::vector<StoredSet> stored() {
    std::lock_guard lock(mutex_);
    return stored_;
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::string>> rings_;  // guarded by mutex_
  std::vector<StoredSet> stored_;                // guarded by mutex_
  std::vector<std::string> log_;                 // guarded by mutex_
};

class DeviceE2ETest : public ::testing::Test {
 protected:
  DeviceE2ETest() {
    folder_ = std::filesystem::temp_directory_path() /
              ("tavrix-device-e2e-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    logging::SetSinkForTesting([this](std::string_view entry) { recorder.Log(entry); });
    logging::SetExitForTesting([](int status) { throw Exited{status}; });
  }
  ~DeviceE2ETest() override {
    if (engine_.joinable()) engine_.join();
    logging::SetSinkForTesting(nullptr);
    logging::SetExitForTesting(nullptr);
    std::filesystem::remove_all(folder_);
  }

  // The real engine with the store replaced by the recorder, in a task of its own that ends at
  // the engine's fatal end.
  void StartEngine(const std::string& port, std::uint64_t period_secs) {
    config::Config cfg;
    cfg.SerialPort.Name = port;
    cfg.SerialPort.RequestPeriodSecs = period_secs;
    EngineEnvironment env = SystemEngineEnvironment();
    env.put_fresh_rings = [this](const auto& names) { recorder.Rings(names); };
    env.store_values = [this](const auto&, const auto& values, const auto& t) {
      recorder.Values(values, t);
    };
    engine_ = std::thread([this, cfg, env] {
      try {
        runRequestEngine(cfg, env);
      } catch (const Exited& exited) {
        ended_at_ = timefmt::Now();  // published by the store to exit_status_ below
        exit_status_ = exited.status;
      }
    });
  }

  std::filesystem::path folder_;
  Recorder recorder;
  std::thread engine_;
  std::atomic<int> exit_status_{-1};
  timefmt::TimePoint ended_at_;
};

std::int64_t nanosOf(const timefmt::TimePoint& t) {
  return t.seconds * 1'000'000'000 + t.nanoseconds;
}

// The device ends its lines with CR and LF in separate writes, and is unplugged at the fourth
// value request: every poll still gets its own, fresh answer, and the unplug ends the engine.
TEST_F(DeviceE2ETest, EngineStoresFreshReadingsAndEndsWhenTheDeviceIsUnplugged) {
  DevsimProcess devsim(folder_, {"--split-crlf", "--unplug-after", "4"});
  ASSERT_TRUE(devsim.Started());
  StartEngine(devsim.Link(), 1);

  ASSERT_TRUE(DevsimProcess::WaitFor([&] { return exit_status_ != -1; }, 15s)) << devsim.Log();
  EXPECT_EQ(exit_status_, 1);
  EXPECT_EQ(recorder.log(),
            std::vector<std::string>{"Failed to request data from device: Input/output error"});

  EXPECT_EQ(recorder.rings(), (std::vector<std::vector<std::string>>{{"T1", "T2", "T3"}}));
  const std::vector<StoredSet> stored = recorder.stored();
  ASSERT_EQ(stored.size(), 3u) << devsim.Log();
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    EXPECT_EQ(stored[i].values, (std::vector<std::string>{"21." + n, "22." + n, "23." + n}));
    if (i > 0) {
      const std::int64_t gap = nanosOf(stored[i].t) - nanosOf(stored[i - 1].t);
      EXPECT_GT(gap, 900'000'000) << "firings one period apart";
      EXPECT_LT(gap, 1'100'000'000);
    }
  }
  // The unplug came with the fourth firing, one period after the last reading.
  EXPECT_LT(nanosOf(ended_at_) - nanosOf(stored.back().t), 3'000'000'000);
}

TEST_F(DeviceE2ETest, PortHeldByAnotherOpenerIsBusy) {
  DevsimProcess devsim(folder_, {});
  ASSERT_TRUE(devsim.Started());
  auto holder = OpenSerialPort(devsim.Link());
  ASSERT_TRUE(holder) << holder.error().message;
  StartEngine(devsim.Link(), 1);
  engine_.join();
  EXPECT_EQ(exit_status_, 1);
  EXPECT_EQ(recorder.log(),
            std::vector<std::string>{"Failed to open serial port: Serial port busy"});
}

TEST_F(DeviceE2ETest, SearchSkipsASilentDeviceAndFindsTheAnsweringOne) {
  const std::filesystem::path silent_folder = folder_ / "silent";
  std::filesystem::create_directories(silent_folder);
  DevsimProcess silent(silent_folder, {"--silent"});
  DevsimProcess device(folder_, {"--names", "A;B,1"});
  ASSERT_TRUE(silent.Started() && device.Started());
  PortAccess ports = SystemPorts();
  const std::string missing = (folder_ / "ttyGONE").string();
  ports.list = [&]() -> error::Result<std::vector<std::string>> {
    return std::vector<std::string>{missing, silent.Link(), device.Link()};
  };
  auto found = findSerialPortName(ports);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, device.Link());
  EXPECT_EQ(recorder.log(),
            (std::vector<std::string>{
                "Failed to open [" + missing + "]: Serial port not found",
                "No response from [" + missing + "]",
                "Failed to request [" + silent.Link() + "]: no response from the device",
                "No response from [" + silent.Link() + "]",
                "[" + device.Link() + "] found! Response is A;B,1",
            }));
  // The port found is free again for the engine.
  auto reopened = OpenSerialPort(device.Link());
  EXPECT_TRUE(reopened) << reopened.error().message;
}

}  // namespace
}  // namespace device
