#include "servicehost/supervisor_windows.hpp"

#include <chrono>
#include <memory>
#include <system_error>

#include "logging/log.hpp"
#include "platform/system_error_windows.hpp"
#include "servicehost/child_process_windows.hpp"
#include "servicehost/port_named.hpp"
#include "servicehost/restart_backoff.hpp"
#include "servicehost/rotating_log.hpp"
#include "timefmt/time_point.hpp"

namespace servicehost {

std::string HostEntry(std::string_view message) {
  std::string entry = timefmt::LogStamp(timefmt::Now());
  entry += ' ';
  entry += message;
  entry += '\n';
  return entry;
}

namespace {

// Waits `delay` or until `stop` is signalled; true when it is.
bool StopWithin(HANDLE stop, std::chrono::milliseconds delay) {
  return ::WaitForSingleObject(stop, static_cast<DWORD>(delay.count())) == WAIT_OBJECT_0;
}

}  // namespace

error::Status Supervise(const Supervision& how, HANDLE stop) {
  const std::filesystem::path logs = how.folder / "logs";
  std::error_code made;
  std::filesystem::create_directories(logs, made);
  if (made)
    return error::Error{"cannot make " + platform::toUtf8(logs.wstring()) + ": " + made.message()};
  RotatingLog errors(logs / "tavrix.log", {}, how.echo);
  RotatingLog requests(logs / "requests.log");
  if (auto opened = errors.Open(); !opened) return opened.error();
  if (auto opened = requests.Open(); !opened) return opened.error();

  errors.WriteLine(HostEntry(how.started_message));
  if (const auto notice = UnnamedPortNotice(how.folder)) {
    errors.WriteLine(HostEntry(*notice));
    ::WaitForSingleObject(stop, INFINITE);
    errors.WriteLine(HostEntry(how.stopping_message));
    return {};
  }
  KillOnCloseJob job;
  bool job_noted = false;
  RestartBackoff backoff;
  for (;;) {
    const auto started = std::chrono::steady_clock::now();
    auto child = ChildProcess::Start(how.program, how.folder, requests, errors, &job);
    if (!child) {
      const auto delay = backoff.After(std::chrono::steady_clock::duration::zero());
      errors.WriteLine(HostEntry(logging::Format("Cannot start %s: %s; trying again in %v",
                                                 platform::toUtf8(how.program.wstring()),
                                                 child.error(), delay)));
      if (StopWithin(stop, delay)) break;
      continue;
    }
    if (!(*child)->InJob() && !job_noted) {
      job_noted = true;
      errors.WriteLine(HostEntry(logging::Format(
          "No job object for tavrix (%s): tavrixsvc ends it itself when it stops", job.Missing())));
    }
    const HANDLE waits[] = {stop, (*child)->Handle()};
    if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
      errors.WriteLine(HostEntry(how.stopping_message));
      (*child)->Stop(kChildStopWait);
      return {};
    }
    const DWORD status = (*child)->ExitStatus();
    const auto ran = std::chrono::steady_clock::now() - started;
    child->reset();
    const auto delay = backoff.After(ran);
    errors.WriteLine(
        HostEntry(logging::Format("tavrix ended with exit status %d; starting it again in %v",
                                  static_cast<long long>(status), delay)));
    if (StopWithin(stop, delay)) break;
  }
  errors.WriteLine(HostEntry(how.stopping_message));
  return {};
}

}  // namespace servicehost
