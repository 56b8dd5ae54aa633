#include "servicehost/folder_security_windows.hpp"

#include <aclapi.h>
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

// The descriptor of `path` (opened as itself) as SDDL: owner, DACL and its protection.
std::wstring SddlOf(const fs::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return L"(unreadable)";
  }
  wchar_t* text = nullptr;
  ::ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
      nullptr);
  std::wstring out = text ? text : L"(none)";
  ::LocalFree(text);
  ::LocalFree(descriptor);
  return out;
}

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

// Read back, since Wine enforces none of it: the owner, the protection, the entries.
TEST_F(DataFolderTest, AFreshFolderIsTheAdministratorsWithLogsForTheServiceOnly) {
  const auto prepared = PrepareDataFolder(folder_, sid_, kSample);
  ASSERT_TRUE(prepared.ok()) << prepared.error().message;
  EXPECT_EQ(Narrow(SddlOf(folder_)), Narrow(DataFolderSddl()));
  EXPECT_EQ(Narrow(SddlOf(folder_ / "logs")), Narrow(LogsFolderSddl(sid_)));
  EXPECT_EQ(Narrow(SddlOf(folder_ / "logs")).find("LS"), std::string::npos) << "LocalService";
  EXPECT_EQ(Read(folder_ / "tavrix.yml"), kSample);
}

TEST_F(DataFolderTest, AnAdministratorsFolderIsLockedDownAndKeepsItsConfiguration) {
  fs::create_directories(folder_ / "logs");
  std::ofstream(folder_ / "tavrix.yml", std::ios::binary) << "mine\n";
  for (const fs::path& path : {folder_, folder_ / "logs", folder_ / "tavrix.yml"}) {
    PSID admins = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(L"BA", &admins));
    ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION, admins, nullptr, nullptr, nullptr);
    ::LocalFree(admins);
  }
  const auto prepared = PrepareDataFolder(folder_, sid_, kSample);
  ASSERT_TRUE(prepared.ok()) << prepared.error().message;
  EXPECT_EQ(Read(folder_ / "tavrix.yml"), "mine\n");
  EXPECT_EQ(Narrow(SddlOf(folder_)), Narrow(DataFolderSddl()));
  EXPECT_EQ(Narrow(SddlOf(folder_ / "logs")), Narrow(LogsFolderSddl(sid_)));
}

TEST_F(DataFolderTest, AFolderOfAnotherOwnerIsRefusedWithTheFix) {
  for (const char* item : {"", "logs", "tavrix.yml"}) {
    SCOPED_TRACE(item);
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "logs");
    std::ofstream(folder_ / "tavrix.yml", std::ios::binary) << "planted\n";
    const fs::path path = *item ? folder_ / item : folder_;
    PSID users = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(L"BU", &users));
    ASSERT_EQ(::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION, users, nullptr, nullptr, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    ::LocalFree(users);
    const auto prepared = PrepareDataFolder(folder_, sid_, kSample);
    ASSERT_FALSE(prepared.ok());
    EXPECT_NE(prepared.error().message.find("not to the administrators"), std::string::npos)
        << prepared.error().message;
    EXPECT_NE(prepared.error().message.find("rmdir /s"), std::string::npos);
    EXPECT_EQ(Read(folder_ / "tavrix.yml"), "planted\n");
  }
}

TEST_F(DataFolderTest, ALinkInPlaceOfTheFolderOrItsContentsIsRefused) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "file", std::ios::binary) << "x";
  for (const char* item : {"", "logs"}) {
    SCOPED_TRACE(item);
    fs::remove_all(folder_);
    if (*item) fs::create_directories(folder_);
    const fs::path link = *item ? folder_ / item : folder_;
    ASSERT_TRUE(
        ::CreateSymbolicLinkW(link.c_str(), elsewhere.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY))
        << ::GetLastError();
    const auto prepared = PrepareDataFolder(folder_, sid_, kSample);
    ASSERT_FALSE(prepared.ok());
    EXPECT_NE(prepared.error().message.find("junction or symbolic link"), std::string::npos)
        << prepared.error().message;
    EXPECT_FALSE(fs::exists(elsewhere / "tavrix.yml"));
    fs::remove(link);
  }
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
      {L"D:NO_ACCESS_CONTROL", true},              // no DACL at all: everyone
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
}

}  // namespace
