#include "servicehost/folder_security_windows.hpp"

#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using servicehost::DataFolderSddl;
using servicehost::LetsOthersWrite;
using servicehost::LogsFolderSddl;
using servicehost::PrepareDataFolder;
using servicehost::ServiceSidText;

constexpr char kSample[] = "SerialPort:\r\n  Name: auto\r\n";

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DataFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ =
        fs::temp_directory_path() / (std::string("data_folder_test-") +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    folder_ = root_ / "tavrix";
    auto sid = ServiceSidText(L"tavrix");
    ASSERT_TRUE(sid.ok());
    sid_ = *sid;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
  fs::path folder_;
  std::wstring sid_;
};

TEST(ServiceSidText, IsTheSidWindowsDerivesFromTheName) {
  // TrustedInstaller's SID is that of its service name.
  for (const wchar_t* name : {L"TrustedInstaller", L"trustedinstaller"}) {
    auto sid = ServiceSidText(name);
    ASSERT_TRUE(sid.ok()) << sid.error().message;
    EXPECT_EQ(*sid, L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
  }
  auto ours = ServiceSidText(L"tavrix");
  ASSERT_TRUE(ours.ok());
  EXPECT_EQ(ours->rfind(L"S-1-5-80-", 0), 0u);
  EXPECT_NE(*ours, *ServiceSidText(L"TrustedInstaller"));
}

// The DACL of an SDDL text, kept with its descriptor.
struct Parsed {
  explicit Parsed(const std::wstring& sddl) {
    ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                           &descriptor, nullptr);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    if (descriptor) ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    if (descriptor) ::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    SECURITY_DESCRIPTOR_CONTROL control_bits = 0;
    DWORD revision = 0;
    if (descriptor) ::GetSecurityDescriptorControl(descriptor, &control_bits, &revision);
    control = control_bits;
  }
  ~Parsed() { ::LocalFree(descriptor); }
  // The allowed rights of `sid` (SDDL), from entries that apply to the folder and what it holds.
  DWORD Allowed(const wchar_t* sid) const {
    PSID wanted = nullptr;
    ::ConvertStringSidToSidW(sid, &wanted);
    DWORD mask = 0;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
      void* entry = nullptr;
      ::GetAce(dacl, i, &entry);
      const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
      const BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
      if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
          (ace->Header.AceFlags & inherit) == inherit &&
          ::EqualSid(const_cast<DWORD*>(&ace->SidStart), wanted)) {
        mask |= ace->Mask;
      }
    }
    ::LocalFree(wanted);
    return mask;
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
};

// What install gives the folders (Wine keeps no descriptor, so it is checked as it is given):
// owner Administrators, nothing inherited from ProgramData, users read, the service writes logs\.
TEST_F(DataFolderTest, TheFoldersDescriptorsGiveUsersReadingAndTheServiceLogsOnly) {
  const Parsed data(DataFolderSddl());
  const Parsed logs(LogsFolderSddl(sid_));
  for (const Parsed* parsed : {&data, &logs}) {
    ASSERT_NE(parsed->dacl, nullptr);
    EXPECT_TRUE(::IsWellKnownSid(parsed->owner, WinBuiltinAdministratorsSid));
    EXPECT_TRUE(parsed->control & SE_DACL_PROTECTED);
    EXPECT_EQ(parsed->Allowed(L"SY"), static_cast<DWORD>(FILE_ALL_ACCESS));
    EXPECT_EQ(parsed->Allowed(L"BA"), static_cast<DWORD>(FILE_ALL_ACCESS));
    EXPECT_EQ(parsed->Allowed(L"BU"), static_cast<DWORD>(FILE_GENERIC_READ | FILE_GENERIC_EXECUTE));
    EXPECT_EQ(parsed->Allowed(L"LS"), 0u);
  }
  EXPECT_FALSE(LetsOthersWrite(data.dacl));
  EXPECT_EQ(data.Allowed(sid_.c_str()), 0u);
  EXPECT_EQ(logs.Allowed(sid_.c_str()), static_cast<DWORD>(FILE_GENERIC_READ | FILE_GENERIC_WRITE |
                                                           FILE_GENERIC_EXECUTE | DELETE));
  EXPECT_EQ(logs.dacl->AceCount, 4);
}

TEST_F(DataFolderTest, MakesTheFolderAndKeepsAnExistingConfiguration) {
  auto prepared = PrepareDataFolder(folder_, sid_, kSample);
  ASSERT_TRUE(prepared.ok()) << prepared.error().message;
  EXPECT_TRUE(fs::is_directory(folder_ / "logs"));
  EXPECT_EQ(Read(folder_ / "tavrix.yml"), kSample);
  std::ofstream(folder_ / "tavrix.yml", std::ios::binary) << "mine\n";
  prepared = PrepareDataFolder(folder_, sid_, kSample);  // installed again: the folder is ours
  ASSERT_TRUE(prepared.ok()) << prepared.error().message;
  EXPECT_EQ(Read(folder_ / "tavrix.yml"), "mine\n");
}

// A name planted in the folder before the installation, that would take the rights given to it (or
// the service's writes) to a file elsewhere, or that the service never makes: refused, the fix
// named, and the file elsewhere left as it was.
TEST_F(DataFolderTest, RefusesLinksAndFoldersPlantedInIt) {
  const fs::path elsewhere = root_ / "system.dat";
  const struct {
    const char* name;
    fs::path planted;  // a hard link to `elsewhere`, or a folder when ending in "dir"
    const char* want;
  } cases[] = {
      {"configuration linked", "tavrix.yml", "has other names (hard links)"},
      {"a log linked", "logs/tavrix.log", "has other names (hard links)"},
      {"a folder in logs", "logs/dir", "is a folder, which the service never makes in its logs"},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "logs");
    std::ofstream(elsewhere, std::ios::binary) << "theirs\n";
    const fs::path planted = folder_ / c.planted;
    if (planted.filename() == "dir") {
      fs::create_directory(planted);
    } else {
      ASSERT_TRUE(::CreateHardLinkW(planted.c_str(), elsewhere.c_str(), nullptr)) << c.name;
    }
    auto prepared = PrepareDataFolder(folder_, sid_, kSample);
    ASSERT_FALSE(prepared.ok()) << c.name;
    EXPECT_NE(prepared.error().message.find(c.want), std::string::npos) << prepared.error().message;
    EXPECT_NE(prepared.error().message.find("run tavrixsvc install again"), std::string::npos);
    EXPECT_EQ(Read(elsewhere), "theirs\n") << c.name;
  }
}

TEST(OwnerMayKeepDataFolder, OnlyTheAdministrationAndTheInstallingAdministrator) {
  const wchar_t* installer = L"S-1-5-21-1-2-3-500";
  const struct {
    const wchar_t* owner;
    bool kept;
  } cases[] = {
      {L"SY", true},  {L"BA", true},  {installer, true},
      {L"BU", false}, {L"WD", false}, {L"S-1-5-21-1-2-3-1001", false},  // another user
      {L"LS", false},
  };
  PSID installer_sid = nullptr;
  ASSERT_TRUE(::ConvertStringSidToSidW(installer, &installer_sid));
  for (const auto& c : cases) {
    PSID owner = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(c.owner, &owner));
    EXPECT_EQ(servicehost::OwnerMayKeepDataFolder(owner, installer_sid), c.kept) << Narrow(c.owner);
    ::LocalFree(owner);
  }
  EXPECT_FALSE(servicehost::OwnerMayKeepDataFolder(nullptr, installer_sid));
  ::LocalFree(installer_sid);
}

TEST(IsBelow, InsideTheFolderWithoutRegardToCase) {
  const fs::path program_files = L"C:\\Program Files";
  EXPECT_TRUE(servicehost::IsBelow(L"C:\\Program Files\\tavrix", program_files));
  EXPECT_TRUE(servicehost::IsBelow(L"c:\\program files\\Tavrix\\", program_files));
  EXPECT_FALSE(servicehost::IsBelow(L"C:\\Program Files", program_files));
  EXPECT_FALSE(servicehost::IsBelow(L"C:\\Program Files Evil\\tavrix", program_files));
  EXPECT_FALSE(servicehost::IsBelow(L"C:\\Program Files\\..\\Users\\me", program_files));
  EXPECT_FALSE(servicehost::IsBelow(L"C:\\Users\\me\\Downloads\\tavrix", program_files));
}

TEST(LetsOthersWrite, OnlyAdministrationMayWrite) {
  const struct {
    const wchar_t* sddl;
    bool others;
  } cases[] = {
      {L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", false},  // Program Files
      {L"D:(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)", false},
      {L"D:(A;OICIIO;GA;;;CO)(A;;0x1200a9;;;BU)", false},  // for what is made inside only
      {L"D:(D;;FA;;;WD)(A;;FA;;;BA)", false},              // a denial takes rights away
      {L"D:(A;OICI;0x1301bf;;;AU)(A;;FA;;;BA)", true},     // C:\ gives Authenticated Users modify
      {L"D:(A;;FA;;;WD)", true},
      {L"D:(A;;0x2;;;BU)", true},                  // adding a file is enough
      {L"D:(A;;WD;;;S-1-5-21-1-2-3-1001)", true},  // so is changing the rights
  };
  for (const auto& c : cases) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1,
                                                                       &descriptor, nullptr))
        << Narrow(c.sddl);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    EXPECT_EQ(LetsOthersWrite(present ? dacl : nullptr), c.others) << Narrow(c.sddl);
    ::LocalFree(descriptor);
  }
  EXPECT_TRUE(LetsOthersWrite(nullptr));  // no DACL at all: everyone
}

}  // namespace
