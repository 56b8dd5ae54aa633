#include "app/run.hpp"
#include "platform/dll_search.hpp"
#include "platform/std_stream.hpp"

int main() {
  platform::LimitDllSearch();
  platform::PrepareStdStreams();
  // Run ends the process itself when serving stops; its result has nothing left to tell.
  (void)app::Run("tavrix.yml");
  return 0;
}
