#pragma once
// The supervision loop: start the program, log its end, wait, start it again, until told to stop.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace servicehost {

// What the program's console twin runs: tavrixw.exe beside the host.
inline constexpr wchar_t kProgramFile[] = L"tavrixw.exe";

// How long a stop waits for tavrix to end by itself before ending it: its own stop waits up to 3 s
// for the MQTT broker to take "offline" and the disconnect, and it needs a moment to end.
inline constexpr std::chrono::milliseconds kChildStopWait{3'500};

struct Supervision {
  std::filesystem::path program;  // started again and again
  std::filesystem::path folder;   // its working folder: tavrix.yml, and logs\ for the logs
  std::string started_message;    // the host's first line
  std::string stopping_message;   // the host's line when `stop` is signalled
  // When set, receives every line of tavrix.log as well (the console of `tavrixsvc run`).
  std::function<void(std::string_view)> echo;
};

// Supervises until `stop` (an event) is signalled, then stops the program and returns. Fails only
// when the logs cannot be written at all, before the program is started.
error::Status Supervise(const Supervision& how, HANDLE stop);

// A log line of the host in the program's own form: "YYYY/MM/DD HH:MM:SS message".
std::string HostEntry(std::string_view message);

}  // namespace servicehost
