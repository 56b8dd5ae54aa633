#include <cstdlib>

#include "platform/end_process.hpp"

namespace platform {

void EndProcess(int status) {
  std::_Exit(status);
}

}  // namespace platform
