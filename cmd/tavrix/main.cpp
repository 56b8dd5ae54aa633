#include "app/run.hpp"
#include "platform/descriptors.hpp"
#include "platform/dll_search.hpp"
#include "platform/std_stream.hpp"
#include "platform/stop_request.hpp"

int main() {
  platform::LimitDllSearch();
  platform::PrepareStdStreams();
  // Every connection holds a descriptor: take all the administrator allows.
  platform::RaiseDescriptorLimit();
  // Under the Windows service host, its stop ends tavrix as Ctrl-C does.
  platform::TakeHostStop();
  // Run ends the process itself when serving stops; its result has nothing left to tell.
  (void)app::Run("tavrix.yml");
  return 0;
}
