#include "servicehost/child_process_windows.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/stop_request.hpp"
#include "platform/system_error_windows.hpp"

namespace servicehost {
namespace {

// One read of a pipe: a few log lines; the logs hold partial lines themselves.
constexpr DWORD kPipeReadBytes = 4096;

// The running child for the crash handler; the supervising thread is its only writer.
std::atomic<HANDLE> g_child_for_crash{nullptr};

LONG WINAPI EndChildThenCrash(EXCEPTION_POINTERS*) {
  if (const HANDLE child = g_child_for_crash.load()) ::TerminateProcess(child, 1);
  return EXCEPTION_CONTINUE_SEARCH;
}

error::Error LastError(const std::string& what) {
  return error::Error{what + ": " + platform::windowsErrorText(::GetLastError())};
}

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  void Close() {
    for (HANDLE* h : {&read, &write}) {
      if (*h) ::CloseHandle(*h);
      *h = nullptr;
    }
  }
};

// A pipe whose write end the child inherits; the read end stays the host's.
error::Result<Pipe> ChildOutputPipe() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Pipe pipe;
  if (!::CreatePipe(&pipe.read, &pipe.write, &inheritable, 0)) return LastError("CreatePipe");
  if (!::SetHandleInformation(pipe.read, HANDLE_FLAG_INHERIT, 0)) {
    auto failure = LastError("SetHandleInformation");
    pipe.Close();
    return failure;
  }
  return pipe;
}

void ReadInto(HANDLE read, RotatingLog& log) {
  std::array<char, kPipeReadBytes> buffer;
  DWORD got = 0;
  // Ends when the child and every copy of the write end are gone (ERROR_BROKEN_PIPE).
  while (::ReadFile(read, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
         got > 0) {
    log.Write(std::string_view(buffer.data(), got));
  }
  log.EndOfStream();
  ::CloseHandle(read);
}

}  // namespace

KillOnCloseJob::KillOnCloseJob() {
  job_ = ::CreateJobObjectW(nullptr, nullptr);
  if (!job_) {
    missing_ = LastError("CreateJobObject").message;
    return;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    missing_ = LastError("SetInformationJobObject").message;
    ::CloseHandle(job_);
    job_ = nullptr;
  }
}

KillOnCloseJob::~KillOnCloseJob() {
  if (job_) ::CloseHandle(job_);
}

bool KillOnCloseJob::Adopt(HANDLE process) {
  if (!job_) return false;
  if (::AssignProcessToJobObject(job_, process)) return true;
  missing_ = LastError("AssignProcessToJobObject").message;
  return false;
}

error::Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(
    const std::filesystem::path& program, const std::filesystem::path& folder, RotatingLog& out,
    RotatingLog& err, KillOnCloseJob* job) {
  auto out_pipe = ChildOutputPipe();
  if (!out_pipe) return out_pipe.error();
  auto err_pipe = ChildOutputPipe();
  if (!err_pipe) {
    out_pipe->Close();
    return err_pipe.error();
  }

  // The child's stop request: unnamed, so that only the child, which inherits it, can be given it.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE stop = ::CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  if (!stop) {
    auto failure = LastError("CreateEvent");
    out_pipe->Close();
    err_pipe->Close();
    return failure;
  }
  // The child finds the event's number in its environment, which it takes from the host's.
  ::SetEnvironmentVariableW(platform::kHostStopVariable,
                            std::to_wstring(reinterpret_cast<std::uintptr_t>(stop)).c_str());

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out_pipe->write;
  startup.hStdError = err_pipe->write;
  // The command line must be writable; the program takes no arguments.
  std::wstring command_line = L"\"" + program.wstring() + L"\"";
  PROCESS_INFORMATION info{};
  // Only this thread starts processes, and the two write ends and the stop event are the host's
  // only inheritable handles: the child inherits nothing else. Suspended until it is in the job, so
  // that not even its first instruction runs outside it.
  const BOOL started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                                        TRUE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                                        folder.c_str(), &startup, &info);
  const error::Error failure = started ? error::Error{} : LastError("CreateProcess");
  ::SetEnvironmentVariableW(platform::kHostStopVariable, nullptr);
  // The child holds its own copies now: the pipes break when it ends.
  ::CloseHandle(out_pipe->write);
  ::CloseHandle(err_pipe->write);
  if (!started) {
    ::CloseHandle(out_pipe->read);
    ::CloseHandle(err_pipe->read);
    ::CloseHandle(stop);
    return failure;
  }
  ::SetHandleInformation(stop, HANDLE_FLAG_INHERIT, 0);

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->process_ = info.hProcess;
  child->stop_ = stop;
  child->in_job_ = job != nullptr && job->Adopt(info.hProcess);
  g_child_for_crash.store(info.hProcess);
  ::SetUnhandledExceptionFilter(EndChildThenCrash);
  child->out_reader_ = std::thread(ReadInto, out_pipe->read, std::ref(out));
  child->err_reader_ = std::thread(ReadInto, err_pipe->read, std::ref(err));
  ::ResumeThread(info.hThread);
  ::CloseHandle(info.hThread);
  return child;
}

void ChildProcess::Stop(std::chrono::milliseconds wait) {
  if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    ::SetEvent(stop_);
    ::WaitForSingleObject(process_, static_cast<DWORD>(wait.count()));
  }
  End();
}

void ChildProcess::End() {
  if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    // The same exit status as the child's own end on a stop request.
    ::TerminateProcess(process_, platform::kHostStopStatus);
    ::WaitForSingleObject(process_, INFINITE);
  }
  Drain();
}

DWORD ChildProcess::ExitStatus() {
  Drain();
  DWORD status = 0;
  ::GetExitCodeProcess(process_, &status);
  return status;
}

void ChildProcess::Drain() {
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

ChildProcess::~ChildProcess() {
  End();
  g_child_for_crash.store(nullptr);
  ::CloseHandle(process_);
  ::CloseHandle(stop_);
}

}  // namespace servicehost
