#pragma once
// The supervised program as a child process: its standard output and error go through pipes into
// two rotating logs, and it never outlives the host.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "error/error.hpp"
#include "servicehost/rotating_log.hpp"

namespace servicehost {

// A job object that ends every process in it when the host's handle to it closes, the host's
// end included (a crash, or being ended from Task Manager).
class KillOnCloseJob {
 public:
  KillOnCloseJob();
  ~KillOnCloseJob();
  KillOnCloseJob(const KillOnCloseJob&) = delete;
  KillOnCloseJob& operator=(const KillOnCloseJob&) = delete;

  // Why there is no job, or empty when there is one.
  const std::string& Missing() const { return missing_; }
  // Puts the process into the job; false where it cannot (Windows 7 nests no jobs, so a host that
  // runs in a job of its own cannot make one for its child).
  bool Adopt(HANDLE process);

 private:
  HANDLE job_ = nullptr;
  std::string missing_;
};

class ChildProcess {
 public:
  // Starts `program` in `folder` with its output into `out` and its errors into `err`, which must
  // outlive the child. `job` may be null or without a job: the caller then ends the child itself
  // on every way out.
  static error::Result<std::unique_ptr<ChildProcess>> Start(const std::filesystem::path& program,
                                                            const std::filesystem::path& folder,
                                                            RotatingLog& out, RotatingLog& err,
                                                            KillOnCloseJob* job);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Signalled when the child has ended.
  HANDLE Handle() const { return process_; }
  bool InJob() const { return in_job_; }
  // Ends the child if it still runs, and waits until it and its streams have ended.
  void End();
  // Asks the child to stop (its own clean stop, as on Ctrl-C), gives it `wait` to end, then ends
  // it as End does.
  void Stop(std::chrono::milliseconds wait);
  // After the child has ended: its exit status, once its streams are drained.
  DWORD ExitStatus();

 private:
  ChildProcess() = default;
  void Drain();

  HANDLE process_ = nullptr;
  HANDLE stop_ = nullptr;  // the child's stop request: an event that only the two hold
  bool in_job_ = false;
  std::thread out_reader_;  // each reader owns the read end of its pipe
  std::thread err_reader_;
};

}  // namespace servicehost
