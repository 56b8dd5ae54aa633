#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/std_stream.hpp"
#include "platform/system_error_windows.hpp"
#include "servicehost/folder_security_windows.hpp"
#include "servicehost/host_paths_windows.hpp"
#include "servicehost/host_windows.hpp"
#include "servicehost/sample_config.hpp"
#include "servicehost/supervisor_windows.hpp"

namespace servicehost {
namespace {

// The account the service runs as: the least that can open a COM port and write its logs.
constexpr wchar_t kServiceAccount[] = L"NT AUTHORITY\\LocalService";
// The only privilege the service keeps (LocalService has more, SeImpersonatePrivilege among them):
// traversing folders it may not list, which every program needs. A double-NUL-ended list.
constexpr wchar_t kRequiredPrivileges[] = L"SeChangeNotifyPrivilege\0";
// LocalService in SDDL, which gets logs\ where the service can have no SID of its own.
constexpr wchar_t kLocalServiceSddl[] = L"LS";
constexpr wchar_t kDescription[] =
    L"Serves the readings of the measuring device on a serial port over HTTP, and starts tavrix "
    L"again whenever it ends.";
// The service manager's own second line of defence, should the host itself end: a restart 5 s
// later, each time (the count of failures is reset after a day).
constexpr DWORD kFailureRestartDelayMs = 5'000;
constexpr DWORD kFailureResetSeconds = 24 * 60 * 60;
// How long uninstall waits for a running service to report it stopped: a few wait hints.
constexpr DWORD kStopTimeoutMs = 30'000;
constexpr DWORD kStopPollMs = 250;

void Say(const std::string& text) {
  platform::WriteStd(platform::StdStream::Output, text + "\n");
}

int Fail(const std::string& text) {
  platform::WriteStd(platform::StdStream::Error, text + "\n");
  return 1;
}

std::string LastErrorText() {
  return platform::windowsErrorText(::GetLastError());
}

// Membership of the token in Administrators: without elevation, an administrator's token holds
// that group for denial only, and the check fails as it should.
bool IsElevated() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                  0, 0, 0, 0, 0, &admins)) {
    return false;
  }
  BOOL member = FALSE;
  const bool checked = ::CheckTokenMembership(nullptr, admins, &member);
  ::FreeSid(admins);
  return checked && member;
}

int NeedsElevation(const char* command) {
  return Fail(std::string("tavrixsvc ") + command +
              " needs an elevated prompt: open Command Prompt with \"Run as administrator\" and "
              "try again.");
}

// Closes a service manager handle at the end of its scope.
struct ScHandle {
  SC_HANDLE handle;
  ~ScHandle() {
    if (handle) ::CloseServiceHandle(handle);
  }
  explicit operator bool() const { return handle != nullptr; }
};

// Sets what the service table cannot hold. True when the service has its own SID; false on a
// system that knows no service SIDs or required privileges (Windows has them since Vista; Wine
// has not), where it runs as LocalService has before.
error::Result<bool> Configure(SC_HANDLE service) {
  SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(kDescription)};
  if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description)) {
    return error::Error{"cannot set the service's description: " + LastErrorText()};
  }
  SC_ACTION restarts[] = {{SC_ACTION_RESTART, kFailureRestartDelayMs},
                          {SC_ACTION_RESTART, kFailureRestartDelayMs},
                          {SC_ACTION_RESTART, kFailureRestartDelayMs}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = kFailureResetSeconds;
  failure.cActions = static_cast<DWORD>(std::size(restarts));
  failure.lpsaActions = restarts;
  if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
    return error::Error{"cannot set the service's failure actions: " + LastErrorText()};
  }
  // A SID of its own (NT SERVICE\tavrix), which alone gets write access to logs\: not
  // LocalService's, which other services share.
  SERVICE_SID_INFO sid{SERVICE_SID_TYPE_UNRESTRICTED};
  if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_SERVICE_SID_INFO, &sid)) {
    if (::GetLastError() == ERROR_INVALID_LEVEL) return false;
    return error::Error{"cannot give the service its own SID: " + LastErrorText()};
  }
  SERVICE_REQUIRED_PRIVILEGES_INFOW privileges{const_cast<wchar_t*>(kRequiredPrivileges)};
  if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &privileges)) {
    return error::Error{"cannot limit the service's privileges: " + LastErrorText()};
  }
  return true;
}

}  // namespace

int Install() {
  if (!IsElevated()) return NeedsElevation("install");
  // The service runs what is in this folder with its rights: only administrators may change it.
  if (auto checked = CheckOnlyAdministratorsCanWrite(OwnFolder(), {L"tavrixsvc.exe", kProgramFile});
      !checked) {
    return Fail("tavrixsvc install: " + checked.error().message);
  }
  auto folder = DataFolder();
  if (!folder) return Fail("tavrixsvc install: " + folder.error().message);
  auto service_sid = ServiceSidText(kServiceName);
  if (!service_sid) return Fail("tavrixsvc install: " + service_sid.error().message);
  if (auto prepared = PrepareDataFolder(*folder, *service_sid, kSampleConfig); !prepared) {
    return Fail("tavrixsvc install: " + prepared.error().message);
  }

  ScHandle manager{
      ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE)};
  if (!manager) {
    if (::GetLastError() == ERROR_ACCESS_DENIED) return NeedsElevation("install");
    return Fail("tavrixsvc install: cannot open the service manager: " + LastErrorText());
  }
  const std::wstring image = L"\"" + (OwnFolder() / L"tavrixsvc.exe").wstring() + L"\" " +
                             platform::toUtf16(kServiceArgument);
  ScHandle service{::CreateServiceW(manager.handle, kServiceName, kServiceName, SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                    SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr,
                                    kServiceAccount, L"")};
  bool existed = false;
  if (!service && ::GetLastError() == ERROR_SERVICE_EXISTS) {
    // Installed before (by the MSI, or from another folder): make it this one, as configured here.
    existed = true;
    service.handle = ::OpenServiceW(manager.handle, kServiceName, SERVICE_ALL_ACCESS);
    if (service &&
        !::ChangeServiceConfigW(service.handle, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr,
                                kServiceAccount, L"", kServiceName)) {
      return Fail("tavrixsvc install: cannot update the service: " + LastErrorText());
    }
  }
  if (!service) return Fail("tavrixsvc install: cannot register the service: " + LastErrorText());
  auto own_sid = Configure(service.handle);
  if (!own_sid) return Fail("tavrixsvc install: " + own_sid.error().message);
  if (!*own_sid) {
    if (auto granted = GrantLogs(*folder, kLocalServiceSddl); !granted) {
      return Fail("tavrixsvc install: " + granted.error().message);
    }
    Say("This system gives services no SID of their own: logs\\ is LocalService's to write.");
  }
  Say(std::string(existed ? "Updated" : "Installed") + " the service tavrix; it starts at boot.");
  Say("Configuration: " + platform::pathUtf8(*folder / L"tavrix.yml") +
      "; logs: " + platform::pathUtf8(*folder / L"logs"));
  Say("Start it now with: net start tavrix");
  return 0;
}

int Uninstall() {
  if (!IsElevated()) return NeedsElevation("uninstall");
  ScHandle manager{::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
  if (!manager) {
    if (::GetLastError() == ERROR_ACCESS_DENIED) return NeedsElevation("uninstall");
    return Fail("tavrixsvc uninstall: cannot open the service manager: " + LastErrorText());
  }
  ScHandle service{
      ::OpenServiceW(manager.handle, kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE)};
  if (!service) {
    if (::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
      Say("The service tavrix is not installed.");
      return 0;
    }
    return Fail("tavrixsvc uninstall: cannot open the service: " + LastErrorText());
  }
  SERVICE_STATUS status{};
  if (::ControlService(service.handle, SERVICE_CONTROL_STOP, &status)) {
    // The service manager tells no end of a stop: ask until it reports one, within a deadline.
    const ULONGLONG deadline = ::GetTickCount64() + kStopTimeoutMs;
    while (status.dwCurrentState != SERVICE_STOPPED && ::GetTickCount64() < deadline) {
      ::Sleep(kStopPollMs);
      if (!::QueryServiceStatus(service.handle, &status)) break;
    }
    if (status.dwCurrentState != SERVICE_STOPPED) {
      return Fail("tavrixsvc uninstall: the service did not stop within 30s; try again");
    }
  }
  if (!::DeleteService(service.handle)) {
    return Fail("tavrixsvc uninstall: cannot remove the service: " + LastErrorText());
  }
  auto folder = DataFolder();
  Say("Removed the service tavrix.");
  if (folder) Say("Its configuration and logs stay in " + platform::pathUtf8(*folder) + ".");
  return 0;
}

}  // namespace servicehost
