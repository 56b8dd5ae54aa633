#include <string_view>

#include "platform/dll_search.hpp"
#include "platform/std_stream.hpp"
#include "servicehost/host_windows.hpp"

namespace {

constexpr std::string_view kUsage =
    "Usage: tavrixsvc install | uninstall | run\n"
    "\n"
    "Runs tavrixw.exe (beside tavrixsvc.exe) as the Windows service tavrix and starts it again\n"
    "whenever it ends; its log goes to logs\\tavrix.log, its request log to logs\\requests.log.\n"
    "\n"
    "  install    register the service (starts at boot, as LocalService), working in\n"
    "             %ProgramData%\\tavrix, and put a sample tavrix.yml there if none is there;\n"
    "             needs an elevated prompt\n"
    "  uninstall  stop and remove the service; its configuration and logs stay;\n"
    "             needs an elevated prompt\n"
    "  run        the same in this console, in the current folder, until Ctrl-C\n";

}  // namespace

int main(int argc, char** argv) {
  platform::LimitDllSearch();
  const std::string_view command = argc == 2 ? argv[1] : "";
  if (command == "install") return servicehost::Install();
  if (command == "uninstall") return servicehost::Uninstall();
  if (command == "run") return servicehost::RunInConsole();
  if (command == servicehost::kServiceArgument) return servicehost::RunService();
  platform::WriteStd(platform::StdStream::Error, kUsage);
  return 2;
}
