// The Windows adapters the installer stands on, against Wine's registry, file system
// and processes.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/handle_win32.h"
#include "base/system_error.h"
#include "base/text.h"
#include "install/copy_file.h"
#include "install/startup.h"
#include "support/install/harness.h"
#include "support/install/shortcuts.h"
#include "support/result.h"
#include "support/temp_dir.h"
#include "sys/win32/process.h"
#include "sys/win32/registry.h"
#include "sys/win32/short_path.h"
#include "sys/win32/shortcut_folders.h"

namespace kl::win32 {
namespace {

using sys::RegistryRoot;

// Exercises the Windows adapters on a real registry, file system and processes, from registry
// values and short paths to replacing a running program and deleting shortcuts. The registry test
// uses one key under the current user, which its fixture clears before and after. Tests that need
// files work in temporary folders. Raw Win32 calls prepare or confirm a state where the adapter
// could not vouch for itself. The key name has letters outside ASCII, so that a wrong conversion
// between UTF-8 and UTF-16 shows up as a key that isn't found.
constexpr const char* kKey = "Software\\Kerfloom Push Test\\Ünïcode";

class WritableRegistry : public ::testing::Test {
 protected:
  // Clearing first as well removes what a run that was cut short left behind, since its TearDown
  // never ran.
  void SetUp() override { TearDown(); }
  // Deletes the key with everything below it. The result is ignored, because the key is usually
  // absent when SetUp calls this.
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Kerfloom Push Test"); }
  Registry registry;
};

TEST_F(WritableRegistry, CreatesSetsReadsAndDeletes) {
  // With Missing::fail an absent key is an error that isNotFound recognises, so a caller can tell
  // it from a refusal.
  auto missing = registry.openWrite(RegistryRoot::currentUser, kKey, sys::Registry::Missing::fail);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error())) << missing.error().message();

  auto key = registry.openWrite(RegistryRoot::currentUser, kKey, sys::Registry::Missing::create);
  ASSERT_OK(key);
  // This text is longer than the next one and has letters outside ASCII. Writing the shorter text
  // over it shows that no tail of the older value is left.
  ASSERT_TRUE((*key)->setText("LinkLabel", "Push to Kerfloom – Küche"));
  ASSERT_TRUE((*key)->setText("LinkLabel", "Push to Kerfloom"));
  EXPECT_EQ((*key)->text("LinkLabel"), "Push to Kerfloom");
  EXPECT_EQ((*key)->binary("LinkLabel"), std::nullopt);  // text, not binary

  // Zero bytes in the middle and 0xFF at the end catch a reader that treats the value as text or
  // stops at the first zero.
  const BYTE state[] = {3, 0, 0, 0, 0xFF};
  HKEY raw = nullptr;
  // Writes through the raw API, so the adapter's reading is checked against bytes it didn't write
  // itself. The escapes spell the same key name as kKey.
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Kerfloom Push Test\\\u00dcn\u00efcode", 0, KEY_SET_VALUE, &raw),
      ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(raw, L"Kerfloom Push", 0, REG_BINARY, state, sizeof state), ERROR_SUCCESS);
  RegCloseKey(raw);
  // The length is given because the literal contains zero bytes; without it the expected string
  // would end after the first byte.
  EXPECT_EQ((*key)->binary("Kerfloom Push"), std::string("\x03\0\0\0\xFF", 5));
  EXPECT_EQ((*key)->text("Kerfloom Push"), std::nullopt);

  ASSERT_TRUE((*key)->deleteValue("LinkLabel"));
  // A second deletion reports not found instead of success, which lets a caller treat a value that
  // is already gone as done.
  auto again = (*key)->deleteValue("LinkLabel");
  ASSERT_FALSE(again);
  EXPECT_TRUE(isNotFound(again.error())) << again.error().message();
  EXPECT_EQ((*key)->text("LinkLabel"), std::nullopt);

  // Opened for reading only, the key takes no changes.
  auto readOnly = registry.openRead(RegistryRoot::currentUser, kKey);
  ASSERT_TRUE(readOnly);
  EXPECT_FALSE((*readOnly)->setText("LinkLabel", "x"));
}

TEST(ShortPath, GivesAFormWithoutSpacesOrFails) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "Ana Lee" / "Programs");
  ASSERT_TRUE(writeFile(dir.path() / "Ana Lee" / "Programs" / "KLPush.exe", "x"));
  std::string program = pathToUtf8(dir.path() / "Ana Lee" / "Programs" / "KLPush.exe");
  auto shortForm = shortPath(program);
  ASSERT_OK(shortForm);
  EXPECT_EQ(shortForm->find(' '), std::string::npos) << *shortForm;
  // The two texts differ, so the short form is checked by asking whether it leads to the same
  // file.
  EXPECT_EQ(fileIdentity(pathFromUtf8(*shortForm)), fileIdentity(pathFromUtf8(program)));

  // Short names come from the file system, so a path that doesn't exist has none and must fail.
  auto missing = shortPath(pathToUtf8(dir.path() / "Nobody Here" / "KLPush.exe"));
  ASSERT_ERROR(missing, "no short path");
}

TEST(FileIdentity, TellsOneFileUnderTwoSpellingsFromAnother) {
  test::TempDir dir;
  ASSERT_TRUE(writeFile(dir.path() / "KLPush.exe", "one"));
  // The same bytes as the first file, so the identity can't be a comparison of contents.
  ASSERT_TRUE(writeFile(dir.path() / "Other.exe", "one"));
  auto one = fileIdentity(dir.path() / "KLPush.exe");
  ASSERT_TRUE(one);
  EXPECT_EQ(fileIdentity(dir.path() / "." / "klpush.EXE"), one);
  EXPECT_NE(fileIdentity(dir.path() / "Other.exe"), one);
  // Two missing files both give no value and would compare as equal, so a caller must first check
  // that there is one.
  EXPECT_EQ(fileIdentity(dir.path() / "Missing.exe"), std::nullopt);
}

// A program started suspended has its file mapped as a running one: Windows will not
// replace or delete it, but lets it be renamed.
class Suspended {
 public:
  explicit Suspended(const std::filesystem::path& program) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, so it gets a buffer of its own. The quotes
    // keep a path with spaces in one piece, and the argument would make a copy of this test
    // program only list its tests if it ever ran on.
    std::wstring line = L"\"" + program.wstring() + L"\" --gtest_list_tests";
    EXPECT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                               nullptr, &startup, &info));
    process_ = Handle(info.hProcess);
    // Takes the thread's handle only to close it when the constructor ends; the suspended thread
    // itself lives on.
    Handle thread(info.hThread);
  }
  Suspended(const Suspended&) = delete;
  Suspended& operator=(const Suspended&) = delete;
  ~Suspended() {
    TerminateProcess(process_.get(), 1);
    // TerminateProcess returns before the process is gone. Without the wait its file could still
    // be mapped when the test goes on to delete it.
    WaitForSingleObject(process_.get(), INFINITE);
  }

 private:
  Handle process_;
};

TEST(ProgramCopy, ReplacesARunningProgramAlsoWhileAnEarlierReplacedOneStillRuns) {
  test::TempDir dir;
  auto self = Processes().selfPath();
  ASSERT_TRUE(self);
  std::filesystem::path source = dir.path() / "download.exe";
  std::filesystem::path target = dir.path() / "KLPush.exe";
  // Appends to the file name without a separator, so KLPush.exe becomes KLPush.exe.old. It works
  // on a copy, and target stays as it is.
  auto with = [&](const char* suffix) { return std::filesystem::path(target) += suffix; };
  // The test program itself serves as the file, because the target must be a real executable that
  // Windows can start.
  std::filesystem::copy_file(pathFromUtf8(*self), source);
  std::filesystem::copy_file(pathFromUtf8(*self), target);
  std::string program = readFile(source).value();
  {
    Suspended first(target);
    auto r = install::copyFile(source, target);
    ASSERT_OK(r);
    EXPECT_TRUE(std::filesystem::exists(with(".old")));

    Suspended second(target);  // the copy the first update put in place, running too
    r = install::copyFile(source, target);
    ASSERT_OK(r);
    EXPECT_TRUE(std::filesystem::exists(with(".old")));
    // The first program still holds .old, so the second one replaced has to move aside to .old2.
    EXPECT_TRUE(std::filesystem::exists(with(".old2")));
    EXPECT_FALSE(std::filesystem::exists(with(".new")));
    EXPECT_EQ(readFile(target).value_or(""), program);
  }
  // Both have ended: the next copy deletes what they left.
  ASSERT_TRUE(install::copyFile(source, target));
  // Leaving the block ended both programs, so their files are no longer locked against deletion.
  EXPECT_FALSE(std::filesystem::exists(with(".old")));
  EXPECT_FALSE(std::filesystem::exists(with(".old2")));
  EXPECT_EQ(readFile(target).value_or(""), program);
}

TEST(RunHidden, HandsTheChildItsExtraVariablesOnTopOfOurs) {
  Processes processes;
  auto cmd = processes.systemProgram("cmd");
  ASSERT_TRUE(cmd);
  SetEnvironmentVariableW(L"KL_TEST_OURS", L"ours");
  SetEnvironmentVariableW(L"KL_TEST_EXTRA", L"ours, replaced");
  // "set KL" lists each variable whose name starts with KL. The value has quotes, an ampersand and
  // brackets, which cmd would interpret on a command line but which arrive unchanged through the
  // environment.
  auto out = processes.runHidden(Context::background(), *cmd, {"/c", "set KL"},
                                 {{"KL_TEST_EXTRA", "Push to Kerfloom (Mozaik) & \"more\""}});
  // Cleared before the assertion, which would otherwise leave the test early with the variable
  // still set.
  SetEnvironmentVariableW(L"KL_TEST_EXTRA", nullptr);
  ASSERT_OK(out);
  EXPECT_NE(out->find("KL_TEST_EXTRA=Push to Kerfloom (Mozaik) & \"more\"\r\n"), std::string::npos) << *out;
  EXPECT_NE(out->find("KL_TEST_OURS=ours\r\n"), std::string::npos) << *out;
  // An environment that held both the inherited and the extra entry would still show the old text.
  EXPECT_EQ(out->find("replaced"), std::string::npos) << *out;
}

TEST(OldShortcut, RealShortcutsGoFromTheUsersDesktopAndStartMenuAlsoReadOnlyOrHidden) {
  namespace fs = std::filesystem;
  install::Harness h;
  const fs::path desktop = h.root.path() / "OneDrive" / "Desktop";
  const fs::path programs = h.root.path() / "Start Menu" / "Programs";
  const fs::path documents = h.root.path() / "Documents";
  test::ScopedShellFolders redirected(desktop, programs);
  // The adapter must follow the redirected folders, desktop first. The desktop lies under OneDrive
  // here, so a path put together from the user's profile would miss it.
  EXPECT_EQ(shortcutFolders(), (std::vector<fs::path>{desktop, programs}));

  const fs::path name = L"Push to Kerfloom (Mozaik).lnk";
  struct Placed {
    fs::path file;
    DWORD attributes;
    bool stays;
  };
  // The last two must stay: one has the right name in the wrong folder, the other a different name
  // in the right folder.
  const Placed placed[] = {
      {desktop / name, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, false},
      {programs / name, FILE_ATTRIBUTE_HIDDEN, false},
      {documents / name, FILE_ATTRIBUTE_READONLY, true},
      {desktop / L"Push to Kerfloom.lnk", FILE_ATTRIBUTE_READONLY, true},
  };
  for (const Placed& p : placed) {
    fs::create_directories(p.file.parent_path());
    ASSERT_TRUE(test::makeShortcut(p.file, "C:\\Program Files\\KLPush\\KLPush.exe"));
    ASSERT_TRUE(SetFileAttributesW(p.file.c_str(), p.attributes));
    // Confirms that the attributes took hold; otherwise the test could pass on ordinary files.
    ASSERT_EQ(GetFileAttributesW(p.file.c_str()) & p.attributes, p.attributes);
  }

  // Puts the real folder lookup in place of the harness's own, so that lookup and deletion are
  // tested together.
  h.platform.shortcutFolders = shortcutFolders;
  install::removeOldShortcut(h.platform);
  for (const Placed& p : placed) {
    EXPECT_EQ(fs::exists(p.file), p.stays) << pathToUtf8(p.file);
    // Makes the files that stayed writable again, so that read-only ones don't block clearing the
    // temporary folder. For deleted files the call fails, which doesn't matter.
    SetFileAttributesW(p.file.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  EXPECT_TRUE(h.processes.runs.empty());
  EXPECT_TRUE(h.processes.started.empty());
}

}  // namespace
}  // namespace kl::win32
