#pragma once
// The four ways tavrixsvc.exe runs; each gives the process's exit status.

namespace servicehost {

// The service's name, also its display name.
inline constexpr wchar_t kServiceName[] = L"tavrix";
// The argument the service manager starts the host with.
inline constexpr char kServiceArgument[] = "service";

// Under the service manager (`tavrixsvc service`): supervises in %ProgramData%\tavrix.
int RunService();
// `tavrixsvc run`: the same supervision in the current folder, until Ctrl-C.
int RunInConsole();
// `tavrixsvc install` and `tavrixsvc uninstall`: need an elevated prompt.
int Install();
int Uninstall();

}  // namespace servicehost
