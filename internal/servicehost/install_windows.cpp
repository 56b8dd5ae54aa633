#include <aclapi.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/system_error_windows.hpp"
#include "platform/std_stream.hpp"
#include "servicehost/host_paths_windows.hpp"
#include "servicehost/host_windows.hpp"
#include "servicehost/sample_config.hpp"

namespace servicehost {
namespace {

// The account the service runs as: the least that can open a COM port and write its logs.
constexpr wchar_t kServiceAccount[] = L"NT AUTHORITY\\LocalService";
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

std::string Utf8(const std::filesystem::path& path) {
  return platform::toUtf8(path.wstring());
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

// Read, write and delete for the service's account on the logs folder and what it will hold:
// rotation renames and deletes files there.
error::Status GrantLogsToService(const std::filesystem::path& logs) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sid_size = sizeof sid;
  if (!::CreateWellKnownSid(WinLocalServiceSid, nullptr, sid, &sid_size)) {
    return error::Error{"CreateWellKnownSid: " + LastErrorText()};
  }
  PACL old_acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD failed = ::GetNamedSecurityInfoW(logs.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, &old_acl, nullptr, &descriptor);
  if (failed != ERROR_SUCCESS) return error::Error{platform::windowsErrorText(failed)};
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions =
      FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = reinterpret_cast<wchar_t*>(sid);
  PACL new_acl = nullptr;
  failed = ::SetEntriesInAclW(1, &access, old_acl, &new_acl);
  if (failed == ERROR_SUCCESS) {
    failed = ::SetNamedSecurityInfoW(const_cast<wchar_t*>(logs.c_str()), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION, nullptr, nullptr, new_acl, nullptr);
  }
  if (new_acl) ::LocalFree(new_acl);
  ::LocalFree(descriptor);
  if (failed != ERROR_SUCCESS) return error::Error{platform::windowsErrorText(failed)};
  return {};
}

// The working folder with logs\ and, only where none is, the sample configuration.
error::Status PrepareDataFolder(const std::filesystem::path& folder) {
  const std::filesystem::path logs = folder / L"logs";
  std::error_code made;
  std::filesystem::create_directories(logs, made);
  if (made) return error::Error{"cannot make " + Utf8(logs) + ": " + made.message()};
  if (auto granted = GrantLogsToService(logs); !granted) {
    return error::Error{"cannot give the service write access to " + Utf8(logs) + ": " +
                        granted.error().message};
  }
  const std::filesystem::path config = folder / L"tavrix.yml";
  // CREATE_NEW: an existing configuration is the user's and stays as it is.
  const HANDLE file = ::CreateFileW(config.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_EXISTS) return {};
    return error::Error{"cannot write " + Utf8(config) + ": " + LastErrorText()};
  }
  DWORD written = 0;
  const bool wrote = ::WriteFile(file, kSampleConfig.data(),
                                 static_cast<DWORD>(kSampleConfig.size()), &written, nullptr) &&
                     written == kSampleConfig.size();
  ::CloseHandle(file);
  if (!wrote) return error::Error{"cannot write " + Utf8(config)};
  return {};
}

error::Status Configure(SC_HANDLE service) {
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
  return {};
}

}  // namespace

int Install() {
  if (!IsElevated()) return NeedsElevation("install");
  auto folder = DataFolder();
  if (!folder) return Fail("tavrixsvc install: " + folder.error().message);
  if (auto prepared = PrepareDataFolder(*folder); !prepared) {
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
  if (auto configured = Configure(service.handle); !configured) {
    return Fail("tavrixsvc install: " + configured.error().message);
  }
  Say(std::string(existed ? "Updated" : "Installed") + " the service tavrix; it starts at boot.");
  Say("Configuration: " + Utf8(*folder / L"tavrix.yml") + "; logs: " + Utf8(*folder / L"logs"));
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
  if (folder) Say("Its configuration and logs stay in " + Utf8(*folder) + ".");
  return 0;
}

}  // namespace servicehost
