#include "db/data_storage.hpp"
#include "device/engine.hpp"
#include "feed/feed.hpp"
#include "logging/log.hpp"
#include "monitoring/counters.hpp"

namespace device {
namespace {

// Releases the write hold on every way out.
class WriteHold {
 public:
  WriteHold() : storage_(db::Lock()) {}
  ~WriteHold() { storage_.Unlock(); }
  WriteHold(const WriteHold&) = delete;
  WriteHold& operator=(const WriteHold&) = delete;
  db::DataStorage& operator*() { return storage_; }

 private:
  db::DataStorage& storage_;
};

}  // namespace

void putFreshRings(const std::vector<std::string>& names) {
  WriteHold storage;
  for (const std::string& name : names) (*storage).PutFreshRing(name);
}

void addSensorValuesToStorage(const std::vector<std::string>& names,
                              const std::vector<std::string>& values, const timefmt::TimePoint& t) {
  if (values.size() != names.size()) {
    logging::Print("Wrong number of values is received!");
    monitoring::Device().WrongFieldCount();
    return;
  }
  {
    WriteHold storage;
    for (std::size_t i = 0; i < names.size(); ++i) {
      models::Record record;
      record.CreatedAt = t;
      record.Value = values[i];
      (*storage).StoreReading(names[i], std::move(record));
    }
    monitoring::Device().AnswerStored();
  }
  // After the hold is released: the feed's consumers never wait on the store's lock.
  feed::AnswerStored(names, values, t);
}

}  // namespace device
