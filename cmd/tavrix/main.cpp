#include "app/run.hpp"

int main() {
  // Run ends the process itself when serving stops; its result has nothing left to tell.
  (void)app::Run("tavrix.yml");
  return 0;
}
