#include "servicehost/folder_security_windows.hpp"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <cstring>
#include <cwctype>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/system_error_windows.hpp"

namespace servicehost {
namespace {

// The data folder's and tavrix.yml's entries: SYSTEM and Administrators full control, Users read
// and list (0x1200a9: FILE_GENERIC_READ | FILE_GENERIC_EXECUTE), inherited by what is made inside.
constexpr wchar_t kAdminsAndReaders[] = L"(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// Modify for the service on logs\: read, write, delete (rotation renames and deletes its files).
constexpr wchar_t kServiceModify[] = L"0x1301bf";
// The rights that let someone replace a program or its folder's contents, or give them to others.
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                               FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                               WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;
// The rights on a folder that let someone put another folder or file in place of what it holds:
// delete its entries, or take or hand out its rights.
constexpr DWORD kReplaceRights =
    FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | MAXIMUM_ALLOWED;
// TrustedInstaller, the owner of Windows' own files and of Program Files.
constexpr wchar_t kTrustedInstallerSid[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// SHA-1's length in bytes: five sub-authorities of a service SID.
constexpr DWORD kSha1Bytes = 20;

// Frees what the system allocated with LocalAlloc.
struct LocalFreer {
  void operator()(void* p) const { ::LocalFree(p); }
};
using LocalPtr = std::unique_ptr<void, LocalFreer>;

struct HandleCloser {
  void operator()(HANDLE h) const { ::CloseHandle(h); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

error::Error Failed(const std::string& what, DWORD code) {
  return error::Error{what + ": " + platform::windowsErrorText(code)};
}

error::Result<LocalPtr> Descriptor(const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return Failed("cannot read the security descriptor " + platform::toUtf8(sddl),
                  ::GetLastError());
  }
  return LocalPtr(descriptor);
}

bool IsSid(PSID sid, WELL_KNOWN_SID_TYPE type) {
  return ::IsWellKnownSid(sid, type);
}

bool IsTrustedInstaller(PSID sid) {
  PSID trusted = nullptr;
  if (!::ConvertStringSidToSidW(kTrustedInstallerSid, &trusted)) return false;
  const bool same = ::EqualSid(sid, trusted);
  ::LocalFree(trusted);
  return same;
}

// SYSTEM, Administrators and TrustedInstaller: who may own and write what the service runs.
bool IsAdministration(PSID sid) {
  return IsSid(sid, WinLocalSystemSid) || IsSid(sid, WinBuiltinAdministratorsSid) ||
         IsTrustedInstaller(sid);
}

// "DOMAIN\name", else the SID's text.
std::string AccountName(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = std::size(name);
  DWORD domain_size = std::size(domain);
  SID_NAME_USE use;
  if (::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
    return platform::toUtf8(std::wstring(domain) + L"\\" + name);
  }
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  std::string out = platform::toUtf8(text);
  ::LocalFree(text);
  return out;
}

// An existing file or folder opened as itself: a reparse point is opened, not followed.
error::Result<OwnedHandle> OpenItself(const std::filesystem::path& path, DWORD access) {
  const HANDLE handle = ::CreateFileW(
      path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    return Failed("cannot open " + platform::pathUtf8(path), code);
  }
  return OwnedHandle(handle);
}

// The SID of the account this process runs as.
error::Result<std::vector<BYTE>> OwnUserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    const DWORD code = ::GetLastError();
    return Failed("cannot read this process's account", code);
  }
  const OwnedHandle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    const DWORD code = ::GetLastError();
    return Failed("cannot read this process's account", code);
  }
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const BYTE* start = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(start, start + ::GetLengthSid(sid));
}

// Refuses a reparse point, and a file with more than one name (a hard link made to a file
// elsewhere): either would take the rights given to it, or the service's writes, elsewhere.
error::Status CheckNoLink(HANDLE handle, const std::filesystem::path& path,
                          const std::string& fix) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) {
    const DWORD code = ::GetLastError();
    return Failed("cannot read " + platform::pathUtf8(path), code);
  }
  // The attributes by name as well: they describe a link itself, not what it leads to (and Wine
  // shows its links there only).
  const DWORD by_name = ::GetFileAttributesW(path.c_str());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      (by_name != INVALID_FILE_ATTRIBUTES && (by_name & FILE_ATTRIBUTE_REPARSE_POINT))) {
    return error::Error{platform::pathUtf8(path) +
                        " is a junction or symbolic link, which would take the service's rights "
                        "elsewhere; " +
                        fix};
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && info.nNumberOfLinks > 1) {
    return error::Error{platform::pathUtf8(path) +
                        " has other names (hard links), which would take the service's rights "
                        "elsewhere; " +
                        fix};
  }
  return {};
}

// Refuses a link (CheckNoLink), and an owner other than SYSTEM, Administrators or the
// administrator who installs. `fix` says what to do.
error::Status CheckOwnedByAdministration(HANDLE handle, const std::filesystem::path& path,
                                         const std::string& fix) {
  if (auto checked = CheckNoLink(handle, path, fix); !checked) return checked;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD got = ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                      nullptr, nullptr, nullptr, &descriptor);
  if (got != ERROR_SUCCESS)
    return Failed("cannot read the owner of " + platform::pathUtf8(path), got);
  const LocalPtr freed(descriptor);
  auto installer = OwnUserSid();
  if (!installer) return installer.error();
  if (!OwnerMayKeepDataFolder(owner, installer->data())) {
    return error::Error{platform::pathUtf8(path) + " belongs to " +
                        (owner ? AccountName(owner) : std::string("no one")) +
                        ", not to the administrators: whoever made it may have changed what is "
                        "in it; " +
                        fix};
  }
  return {};
}

// Gives an existing item the descriptor's owner and DACL. The kernel's own call: it does not walk
// the folder's contents (which are checked before they get their own).
error::Status SetDescriptor(HANDLE handle, const std::filesystem::path& path,
                            const std::wstring& sddl) {
  auto descriptor = Descriptor(sddl);
  if (!descriptor) return descriptor.error();
  if (!::SetKernelObjectSecurity(handle, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                 descriptor->get())) {
    const DWORD code = ::GetLastError();
    return Failed("cannot set the owner and rights of " + platform::pathUtf8(path), code);
  }
  return {};
}

// An existing item, checked (CheckOwnedByAdministration), then given the descriptor.
error::Status LockExisting(const std::filesystem::path& path, const std::wstring& sddl,
                           const std::string& fix) {
  auto opened = OpenItself(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER);
  if (!opened) return error::Error{opened.error().message + "; " + fix};
  if (auto checked = CheckOwnedByAdministration(opened->get(), path, fix); !checked) {
    return checked;
  }
  return SetDescriptor(opened->get(), path, sddl);
}

// Makes the folder with the descriptor, or checks the one there and gives it the descriptor.
error::Status MakeOrLockFolder(const std::filesystem::path& path, const std::wstring& sddl,
                               const std::string& fix) {
  auto descriptor = Descriptor(sddl);
  if (!descriptor) return descriptor.error();
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor->get(), FALSE};
  if (::CreateDirectoryW(path.c_str(), &attributes)) return {};
  if (const DWORD code = ::GetLastError(); code != ERROR_ALREADY_EXISTS) {
    return Failed("cannot make " + platform::pathUtf8(path), code);
  }
  return LockExisting(path, sddl, fix);
}

error::Status WriteSample(const std::filesystem::path& config, std::string_view sample,
                          const std::wstring& sddl, const std::string& fix) {
  auto descriptor = Descriptor(sddl);
  if (!descriptor) return descriptor.error();
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor->get(), FALSE};
  // CREATE_NEW: an existing configuration is the user's and stays as it is, once it is known to be
  // the administrators'.
  const HANDLE file = ::CreateFileW(config.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (const DWORD code = ::GetLastError(); code != ERROR_FILE_EXISTS) {
      return Failed("cannot write " + platform::pathUtf8(config), code);
    }
    return LockExisting(config, sddl, fix);
  }
  DWORD written = 0;
  const bool wrote =
      ::WriteFile(file, sample.data(), static_cast<DWORD>(sample.size()), &written, nullptr) &&
      written == sample.size();
  const DWORD code = wrote ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(file);
  if (!wrote) {
    // A part of the sample would be kept as the user's own configuration by every later install.
    ::DeleteFileW(config.c_str());
    return Failed("cannot write " + platform::pathUtf8(config), code);
  }
  return {};
}

// What logs\ holds before its rights are handed down to it (GrantLogs walks it): files alone, with
// one name each. Nothing can be added meanwhile: logs\ is the administrators' and the service's.
error::Status CheckLogsHoldOnlyFiles(const std::filesystem::path& logs, const std::string& fix) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(logs, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    auto opened = OpenItself(path, FILE_READ_ATTRIBUTES);
    if (!opened) return error::Error{opened.error().message + "; " + fix};
    if (auto checked = CheckNoLink(opened->get(), path, fix); !checked) return checked;
    if (it->is_directory(ec)) {
      return error::Error{platform::pathUtf8(path) +
                          " is a folder, which the service never makes in its logs; " + fix};
    }
  }
  if (ec) return error::Error{"cannot read " + platform::pathUtf8(logs) + ": " + ec.message()};
  return {};
}

// The SID of an allowing entry of the plain or the callback kind; null for the object kinds, which
// place it elsewhere (they are for directory-service objects, not files).
const SID* AllowedSid(const ACE_HEADER* header) {
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
      return reinterpret_cast<const SID*>(
          &reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->SidStart);
    default:
      return nullptr;
  }
}

bool IsAllowingEntry(BYTE type) {
  return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ||
         type == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
         type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE ||
         type == ACCESS_ALLOWED_COMPOUND_ACE_TYPE;
}

// True when `acl` gives any of `rights` to someone other than SYSTEM, Administrators,
// TrustedInstaller and `trusted` (may be null). An allowing entry that cannot be read counts.
bool GrantsOthers(const ACL* acl, DWORD rights, PSID trusted) {
  if (acl == nullptr) return true;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(const_cast<ACL*>(acl), i, &entry)) return true;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (!IsAllowingEntry(header->AceType)) continue;    // denials and audits take nothing
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // for what is made inside only
    const DWORD mask = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->Mask;
    if ((mask & rights) == 0) continue;
    const SID* sid = AllowedSid(header);
    if (sid == nullptr) return true;
    PSID entry_sid = const_cast<SID*>(sid);
    if (IsAdministration(entry_sid)) continue;
    if (trusted != nullptr && ::EqualSid(entry_sid, trusted)) continue;
    return true;
  }
  return false;
}

error::Error OthersCanChange(const std::filesystem::path& path, const std::string& how) {
  return error::Error{
      "users other than the administrators can " + how + " " + platform::pathUtf8(path) +
      ", and the service would run what they put there. Put tavrixsvc.exe, tavrixw.exe and "
      "tavrix.exe in a folder of their own under Program Files (C:\\Program Files\\tavrix) and "
      "run tavrixsvc install from there"};
}

}  // namespace

bool OwnerMayKeepDataFolder(PSID owner, PSID installer) {
  return owner != nullptr &&
         (IsSid(owner, WinLocalSystemSid) || IsSid(owner, WinBuiltinAdministratorsSid) ||
          ::EqualSid(owner, installer));
}

error::Result<std::wstring> ServiceSidText(std::wstring_view service_name) {
  std::wstring upper(service_name);
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  HCRYPTPROV provider = 0;
  if (!::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    return Failed("cannot hash the service's name", ::GetLastError());
  }
  HCRYPTHASH hash = 0;
  BYTE digest[kSha1Bytes];
  DWORD digest_size = sizeof digest;
  const bool hashed = ::CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash) &&
                      ::CryptHashData(hash, reinterpret_cast<const BYTE*>(upper.data()),
                                      static_cast<DWORD>(upper.size() * sizeof(wchar_t)), 0) &&
                      ::CryptGetHashParam(hash, HP_HASHVAL, digest, &digest_size, 0) &&
                      digest_size == kSha1Bytes;
  const DWORD failed = hashed ? 0 : ::GetLastError();
  if (hash) ::CryptDestroyHash(hash);
  ::CryptReleaseContext(provider, 0);
  if (!hashed) return Failed("cannot hash the service's name", failed);
  std::wstring text = L"S-1-5-80";
  for (DWORD i = 0; i < kSha1Bytes; i += 4) {
    DWORD part = 0;
    std::memcpy(&part, digest + i, sizeof part);  // little-endian, as Windows reads it
    text += L"-" + std::to_wstring(part);
  }
  return text;
}

std::wstring DataFolderSddl() {
  return std::wstring(L"O:BAD:PAI") + kAdminsAndReaders;
}

std::wstring LogsFolderSddl(std::wstring_view service_sid) {
  return DataFolderSddl() + L"(A;OICI;" + kServiceModify + L";;;" + std::wstring(service_sid) +
         L")";
}

error::Status GrantLogs(const std::filesystem::path& folder, std::wstring_view grantee) {
  auto descriptor = Descriptor(LogsFolderSddl(grantee));
  if (!descriptor) return descriptor.error();
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL acl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor->get(), &present, &acl, &defaulted);
  // This call walks the folder's contents: the log files already there (from an earlier version)
  // get the folder's entries too. logs\ itself is known by now to be no link.
  const std::wstring logs = (folder / L"logs").wstring();
  const DWORD set =
      ::SetNamedSecurityInfoW(const_cast<wchar_t*>(logs.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl, nullptr);
  if (set != ERROR_SUCCESS)
    return Failed("cannot set the rights of " + platform::toUtf8(logs), set);
  return {};
}

error::Status PrepareDataFolder(const std::filesystem::path& folder, std::wstring_view service_sid,
                                std::string_view sample_config) {
  const std::string fix = "move your tavrix.yml out of " + platform::pathUtf8(folder) +
                          " if it has one, delete the folder (rmdir /s \"" +
                          platform::pathUtf8(folder) +
                          "\") and run tavrixsvc install again: it makes the folder anew";
  // The folder first: once it is the administrators' alone, nobody else can add anything to it
  // while its contents are checked.
  if (auto made = MakeOrLockFolder(folder, DataFolderSddl(), fix); !made) return made;
  if (auto made = MakeOrLockFolder(folder / L"logs", LogsFolderSddl(service_sid), fix); !made) {
    return made;
  }
  if (auto held = CheckLogsHoldOnlyFiles(folder / L"logs", fix); !held) return held;
  if (auto granted = GrantLogs(folder, service_sid); !granted) return granted;
  return WriteSample(folder / L"tavrix.yml", sample_config, DataFolderSddl(), fix);
}

bool LetsOthersWrite(const ACL* acl) {
  return GrantsOthers(acl, kWriteRights, nullptr);
}

bool IsBelow(const std::filesystem::path& path, const std::filesystem::path& folder) {
  std::wstring inner = path.lexically_normal().wstring();
  std::wstring outer = folder.lexically_normal().wstring();
  for (std::wstring* text : {&inner, &outer}) {
    for (wchar_t& c : *text) c = static_cast<wchar_t>(std::towlower(c == L'/' ? L'\\' : c));
    while (!text->empty() && text->back() == L'\\') text->pop_back();
  }
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
         inner[outer.size()] == L'\\';
}

error::Status CheckOnlyAdministratorsCanWrite(const std::filesystem::path& folder,
                                              std::initializer_list<const wchar_t*> files) {
  auto installer = OwnUserSid();
  if (!installer) return installer.error();
  // Below Program Files, Windows' own rights make administrators the owners of what they install;
  // there, the owner is not asked, nor (as Wine, which keeps no rights, shows its own account as
  // everything's owner) entries for the administrator who installs. What others may do is.
  wchar_t program_files[MAX_PATH];
  const bool below_program_files =
      SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT,
                                   program_files)) &&
      IsBelow(folder, program_files);
  const PSID trusted = below_program_files ? installer->data() : nullptr;
  std::vector<std::filesystem::path> paths{folder};
  for (const wchar_t* file : files) paths.push_back(folder / file);
  for (const auto& path : paths) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD got = ::GetNamedSecurityInfoW(
        path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &owner, nullptr, &dacl, nullptr, &descriptor);
    if (got != ERROR_SUCCESS)
      return Failed("cannot read the rights of " + platform::pathUtf8(path), got);
    const LocalPtr freed(descriptor);
    const bool owner_kept = below_program_files || (owner != nullptr && IsAdministration(owner));
    if (!owner_kept || GrantsOthers(dacl, kWriteRights, trusted))
      return OthersCanChange(path, "change");
  }
  // The folders it sits in: whoever may delete their entries, or own them, can rename the program
  // folder away and put another in its place. (The installer counts as administration here: Wine
  // shows its account as every folder's owner.)
  for (std::filesystem::path above = folder.parent_path();; above = above.parent_path()) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD got = ::GetNamedSecurityInfoW(
        above.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &owner, nullptr, &dacl, nullptr, &descriptor);
    if (got != ERROR_SUCCESS)
      return Failed("cannot read the rights of " + platform::pathUtf8(above), got);
    const LocalPtr freed(descriptor);
    const bool owner_kept =
        owner != nullptr && (IsAdministration(owner) || ::EqualSid(owner, installer->data()));
    if (!owner_kept || GrantsOthers(dacl, kReplaceRights, installer->data())) {
      return OthersCanChange(above, "rename or replace what is in");
    }
    if (above == above.root_path() || above.parent_path() == above) break;
  }
  return {};
}

}  // namespace servicehost
