#include "platform/dll_search.hpp"

namespace platform {

void LimitDllSearch() {}

}  // namespace platform
