#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <thread>

#include "platform/stop_request.hpp"

namespace platform {

error::Status OnStopRequest(std::function<void()> on_stop) {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  // Threads made after this inherit the mask: only the waiting thread takes the signals.
  if (const int rc = pthread_sigmask(SIG_BLOCK, &stops, nullptr); rc != 0)
    return error::Error{std::strerror(rc)};
  try {
    std::thread([stops, on_stop = std::move(on_stop)] {
      int signal_number = 0;
      if (sigwait(&stops, &signal_number) != 0) return;
      on_stop();
      // The signal again, with its default action: the process ends as it did without us.
      ::signal(signal_number, SIG_DFL);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, signal_number);
      pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
      ::raise(signal_number);
    }).detach();
  } catch (const std::system_error& e) {
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    return error::Error{e.what()};
  }
  return {};
}

// systemd's stop is SIGTERM, which OnStopRequest takes.
void TakeHostStop() {}

}  // namespace platform
