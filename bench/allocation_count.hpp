#pragma once
// Counts every heap allocation of the process (operator new is replaced in allocation_count.cpp),
// so a benchmark can report how many allocations one iteration makes.

namespace bench {

long long AllocationCount();

}  // namespace bench
