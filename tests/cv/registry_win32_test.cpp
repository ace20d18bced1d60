// The registry adapter against Wine's real registry, seeded with Windows' own reg.exe.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/command_line.h"
#include "base/handle_win32.h"
#include "cv/install.h"
#include "support/result.h"
#include "sys/win32/registry.h"
#include "sys/win32/wide.h"

namespace kl::cv {
namespace {

// Runs reg.exe from the system folder with these arguments and gives its exit code.
DWORD reg(std::vector<std::string> args) {
  wchar_t folder[MAX_PATH];
  UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  std::string program = win32::narrow(std::wstring_view(folder, n)) + "\\reg.exe";
  // CreateProcessW may write into the command line it is given, so this has to be a string of its
  // own that can be changed.
  std::wstring commandLine = win32::wide(windowsCommandLine(program, args));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(win32::wide(program).c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &info)) {
    // The system's error code takes the place of an exit code here. Callers that care compare with
    // 0, so both kinds count as failure.
    return GetLastError();
  }
  // CreateProcessW hands over two open handles. These owners close both on return, although only
  // the process handle is waited on.
  win32::Handle process(info.hProcess);
  win32::Handle thread(info.hThread);
  WaitForSingleObject(process.get(), INFINITE);
  // Starting at 1 makes an exit code that cannot be read count as a failure.
  DWORD code = 1;
  GetExitCodeProcess(process.get(), &code);
  return code;
}

// /f overwrites an existing value without a prompt, which would otherwise hang the hidden run. The
// view picks the 64-bit or the 32-bit side of the registry.
void add(const std::string& key, const std::string& name, const std::string& data, const std::string& type = "REG_SZ",
         const std::string& view = "/reg:64") {
  ASSERT_EQ(reg({"add", key, "/v", name, "/t", type, "/d", data, "/f", view}), 0u) << key << " " << name;
}

class CabinetVisionRegistry : public ::testing::Test {
 protected:
  static constexpr const char* kMachine = "HKLM\\SOFTWARE\\Hexagon\\CABINET VISION";
  static constexpr const char* kUser = "HKCU\\SOFTWARE\\Hexagon\\CABINET VISION";
  // Clearing first removes what an aborted run may have left behind.
  void SetUp() override { TearDown(); }
  // The whole Hexagon key goes, not just what a test added. Exit codes are ignored because
  // deleting a key that is not there fails.
  void TearDown() override {
    reg({"delete", "HKLM\\SOFTWARE\\Hexagon", "/f", "/reg:64"});
    reg({"delete", "HKLM\\SOFTWARE\\Hexagon", "/f", "/reg:32"});
    reg({"delete", "HKCU\\SOFTWARE\\Hexagon", "/f"});
  }
  win32::Registry registry;
};

TEST_F(CabinetVisionRegistry, ReadsReleasesFromThe64BitView) {
  add(std::string(kMachine) + "\\CV 2023", "Installer_CurrentProductVer", "15.0.1");
  // The doubled and trailing spaces must still give the release "2024", and the variable in the
  // data stays unexpanded.
  add(std::string(kMachine) + "\\CV  2024 ", "Installer_CurrentProductVer", "%ProgramFiles%\\16.2", "REG_EXPAND_SZ");
  add(std::string(kMachine) + "\\Common 2024", "LocalDBInstance", "(localdb)\\CV Ünïcode 2024");
  // An instance that is not text reads as empty, but release 2023 remains in the list.
  add(std::string(kMachine) + "\\Common 2023", "LocalDBInstance", "7", "REG_DWORD");
  add(std::string(kMachine) + "\\Hexagon Common", "x", "y");
  // Only in the 32-bit view: not read.
  add(std::string(kMachine) + "\\CV 2025", "Installer_CurrentProductVer", "17.0", "REG_SZ", "/reg:32");

  auto installs = Installs(registry);
  ASSERT_OK(installs);
  // The newest release comes first, although 2023 was added before it.
  std::vector<Install> want{
      {"2024", "%ProgramFiles%\\16.2", "(localdb)\\CV Ünïcode 2024"},
      {"2023", "15.0.1", ""},
  };
  EXPECT_EQ(*installs, want);
}

TEST_F(CabinetVisionRegistry, NoKeyGivesTheSystemsCause) {
  auto installs = Installs(registry);
  ASSERT_ERROR(
      installs,
      test::startsWith(
          "Cabinet Vision is not installed on this PC (no SOFTWARE\\Hexagon\\CABINET VISION key in the registry): "));
}

TEST_F(CabinetVisionRegistry, RecentFilesOfTheUser) {
  std::string key = std::string(kUser) + "\\CV 2024\\Recent File List";
  add(key, "File10", "C:\\Jobs\\Ten.cvj");
  add(key, "File2", "C:\\Jobs\\Two.cvj", "REG_EXPAND_SZ");
  add(key, "File1", "C:\\Jobs\\Ünïcode.cvj");
  add(key, "File3", "", "REG_SZ");
  add(key, "File4", "4", "REG_DWORD");
  add(key, "Default", "C:\\Jobs\\Last.cvj");
  // Ordered by number: as text, File10 would come before File2. The empty File3 and the numeric
  // File4 are dropped without ending the list, and Default follows the numbered entries.
  std::vector<std::string> want{"C:\\Jobs\\Ünïcode.cvj", "C:\\Jobs\\Two.cvj", "C:\\Jobs\\Ten.cvj",
                                "C:\\Jobs\\Last.cvj"};
  EXPECT_EQ(RecentJobFiles(registry, "2024"), want);
  EXPECT_TRUE(RecentJobFiles(registry, "2023").empty());
}

}  // namespace
}  // namespace kl::cv
