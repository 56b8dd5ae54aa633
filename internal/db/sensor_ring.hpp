#pragma once
// One sensor's ring of kRingSize slots, kept as an array with the index of the newest slot.
// Walking "next" from the newest slot visits ever older readings; the slot "previous" to the newest
// takes the next reading (an empty one while the ring is not yet full, else the oldest reading).

#include <array>
#include <cstddef>
#include <optional>

#include "models/record.hpp"

namespace db {

// The readings kept per sensor: a fixed number, not a setting.
inline constexpr std::size_t kRingSize = 20;

class SensorRing {
 public:
  using Slot = std::optional<models::Record>;  // empty until a reading goes in

  std::size_t Newest() const { return newest_; }
  static std::size_t Next(std::size_t slot) { return (slot + 1) % kRingSize; }
  static std::size_t Previous(std::size_t slot) { return (slot + kRingSize - 1) % kRingSize; }
  const Slot& At(std::size_t slot) const { return slots_[slot]; }

  // The reading goes into the slot previous to the newest, which becomes the newest.
  void Store(models::Record record) {
    newest_ = Previous(newest_);
    slots_[newest_] = std::move(record);
  }

 private:
  std::array<Slot, kRingSize> slots_{};
  std::size_t newest_ = 0;
};

}  // namespace db
