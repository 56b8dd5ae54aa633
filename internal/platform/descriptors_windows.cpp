#include "platform/descriptors.hpp"

namespace platform {

void RaiseDescriptorLimit() {}

}  // namespace platform
