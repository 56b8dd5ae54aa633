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
// rights elsewhere) or whose owner is not SYSTEM or Administrators (someone else made it and may
// have put anything in it), naming the fix. Writes `sample_config` as tavrix.yml where none is.
error::Status PrepareDataFolder(const std::filesystem::path& folder, std::wstring_view service_sid,
                                std::string_view sample_config);

// Fails, naming the fix, when a non-administrator can change `folder` or one of `files` in it
// (an owner or an allowing entry for anyone but SYSTEM, Administrators and TrustedInstaller).
error::Status CheckOnlyAdministratorsCanWrite(const std::filesystem::path& folder,
                                              std::initializer_list<const wchar_t*> files);

// True when the DACL `acl` lets someone other than SYSTEM, Administrators or TrustedInstaller
// write, delete or change rights; a missing DACL lets everyone.
bool LetsOthersWrite(const ACL* acl);

}  // namespace servicehost
