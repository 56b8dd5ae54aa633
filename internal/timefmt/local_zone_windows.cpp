#include <windows.h>

#include "timefmt/time_point.hpp"

namespace timefmt {
namespace {

// FILETIME counts 100 ns ticks from 1601-01-01; Unix time starts 11644473600 s later.
constexpr std::int64_t kUnixEpochInFileTimeSeconds = 11644473600;
constexpr std::int64_t kTicksPerSecond = 10'000'000;

std::int64_t Ticks(const FILETIME& ft) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                   ft.dwLowDateTime);
}

FILETIME FromTicks(std::int64_t ticks) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xffffffffu);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return ft;
}

using PreciseClock = VOID(WINAPI*)(LPFILETIME);

// The precise clock exists from Windows 8 on; Windows 7 has only the coarse one.
PreciseClock FindPreciseClock() {
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<PreciseClock>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime")));
}

}  // namespace

// Read through the Win32 time-zone API: the C runtime's localtime misreads TZ values under Wine.
std::int32_t LocalOffsetAt(std::int64_t unix_seconds) {
  const FILETIME utc_ft = FromTicks((unix_seconds + kUnixEpochInFileTimeSeconds) * kTicksPerSecond);
  SYSTEMTIME utc{}, local{};
  FILETIME local_ft{};
  if (!::FileTimeToSystemTime(&utc_ft, &utc) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
      !::SystemTimeToFileTime(&local, &local_ft)) {
    return 0;
  }
  return static_cast<std::int32_t>((Ticks(local_ft) - Ticks(utc_ft)) / kTicksPerSecond);
}

TimePoint Now() {
  static const PreciseClock precise = FindPreciseClock();
  FILETIME ft{};
  if (precise != nullptr) {
    precise(&ft);
  } else {
    ::GetSystemTimeAsFileTime(&ft);
  }
  const std::int64_t ticks = Ticks(ft);
  TimePoint t;
  t.seconds = ticks / kTicksPerSecond - kUnixEpochInFileTimeSeconds;
  t.nanoseconds = static_cast<std::int32_t>(ticks % kTicksPerSecond * 100);
  t.offset_seconds = LocalOffsetAt(t.seconds);
  return t;
}

}  // namespace timefmt
