#pragma once
// Who may change the service's files: the data folder made the service's and the administrators'
// alone, and the check that the program folder is no one else's to write.

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace servicehost {

// The service's own SID, NT SERVICE\<name>: S-1-5-80- and the SHA-1 of the upper-case name in
// UTF-16, as Windows derives it (known before the service exists; Wine knows none).
error::Result<std::wstring> ServiceSidText(std::wstring_view service_name);

// The descriptors as SDDL. The data folder: owner Administrators, protected from inheritance;
// SYSTEM and Administrators full control, Users read. logs\ adds modify for the service.
std::wstring DataFolderSddl();
std::wstring LogsFolderSddl(std::wstring_view service_sid);

// Makes `folder` (and logs\ in it) with those descriptors, or locks down the ones there: refuses
// a folder, logs\ or tavrix.yml that is a reparse point (a junction or link that would take the
// rights elsewhere) or whose owner another user is (see OwnerMayKeepDataFolder), naming the fix.
// Writes `sample_config` as tavrix.yml where none is.
error::Status PrepareDataFolder(const std::filesystem::path& folder, std::wstring_view service_sid,
                                std::string_view sample_config);

// Gives logs\ in `folder` (and what it holds) the DACL of LogsFolderSddl(grantee).
error::Status GrantLogs(const std::filesystem::path& folder, std::wstring_view grantee);

// Fails, naming the fix, when a non-administrator can change `folder` or one of `files` in it
// (an owner or an allowing entry for anyone but SYSTEM, Administrators and TrustedInstaller). A
// folder below Program Files is the administrators' by Windows' own rights.
error::Status CheckOnlyAdministratorsCanWrite(const std::filesystem::path& folder,
                                              std::initializer_list<const wchar_t*> files);

// The owners of an existing data folder, logs\ or tavrix.yml that install keeps using: SYSTEM,
// Administrators and `installer`, the administrator who installs. Anyone else may have made it
// before the installation, to plant a configuration or a link.
bool OwnerMayKeepDataFolder(PSID owner, PSID installer);

// True when `path` is inside `folder` (not `folder` itself), compared as Windows does: without
// regard to case.
bool IsBelow(const std::filesystem::path& path, const std::filesystem::path& folder);

// True when the DACL `acl` lets someone other than SYSTEM, Administrators or TrustedInstaller
// write, delete or change rights; a missing DACL lets everyone.
bool LetsOthersWrite(const ACL* acl);

}  // namespace servicehost
