#pragma once
// Small helpers shared by the packages.

#include <cstdint>

namespace utils {

// The smaller of the two; either one when they are equal.
std::int64_t Min(std::int64_t a, std::int64_t b);

}  // namespace utils
