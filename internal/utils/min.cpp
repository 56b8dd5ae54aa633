/*
 * Picks the lesser of two signed 64-bit values with one comparison.
 */
#include "utils/min.hpp"

namespace utils {

std::int64_t Min(std::int64_t a, std::int64_t b) {
  return b < a ? b : a;
}

}  // namespace utils
