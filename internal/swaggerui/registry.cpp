#include "swaggerui/registry.hpp"

#include <mutex>

#include "logging/log.hpp"

namespace swaggerui {
namespace {

struct Slot {
  std::mutex lock;  // taken while a provider is registered; reads come after start and take none
  std::string name;
  const DocProvider* provider = nullptr;
};

// Made on first use, so registrations from other files' static initialisers find it ready.
Slot& TheSlot() {
  static Slot slot;
  return slot;
}

}  // namespace

void Register(std::string_view name, const DocProvider* provider) {
  if (provider == nullptr) logging::Fatalf("swaggerui: Register of %s: no document provider", name);
  auto& slot = TheSlot();
  const std::lock_guard hold(slot.lock);
  if (slot.provider != nullptr) {
    logging::Fatalf("swaggerui: Register of %s: a document provider is already registered as %s",
                    name, slot.name);
  }
  slot.name = std::string(name);
  slot.provider = provider;
}

error::Result<std::string> ReadDoc() {
  const auto* provider = TheSlot().provider;
  if (provider == nullptr) return error::Error{"no document provider is registered"};
  return provider->ReadDoc();
}

}  // namespace swaggerui
