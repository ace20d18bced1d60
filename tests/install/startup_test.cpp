// Starting with Windows: the Run entry and Windows' own switch, the keeper's start, and
// the old shortcut.
#include "install/startup.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/install/harness.h"
#include "support/result.h"

namespace kl::install {
namespace {

using Type = test::FakeRegistry::Type;

// Checks the registry values that decide whether the program starts with Windows, the start of the
// keeper, and the deletion of the old shortcut. The Run value holds the command, and a
// StartupApproved value of the same name holds Windows' own switch. Reading combines the two;
// switching on writes the first and deletes the second, while switching off deletes only the
// first. watchMozaik writes the Run value and then starts the program, whereas EnsureWatcher only
// starts it. The command expected in the Run value is the quoted installed path followed by
// --watch.
std::string installedCommand(const Harness& h) { return "\"" + pathToUtf8(h.installed()) + "\" --watch"; }

TEST(StartsWithWindows, ReadsTheRunEntryAndWindowsOwnSwitch) {
  struct Case {
    const char* name;
    std::optional<std::string> run;  // the Run value; nothing: missing
    std::optional<std::string> approved;
    Type approvedType = Type::binary;
    bool want;
  };
  // A first byte of 3 in a binary value means off, and 2 means on. A missing, empty or non-binary
  // value doesn't count as off, so the Run value alone decides. A Run value of spaces counts as
  // none, even with the switch on. The lengths are given because the literals contain zero bytes.
  std::vector<Case> cases{
      {"no Run value", std::nullopt, std::string("\x02", 1), Type::binary, false},
      {"a Run value of spaces", std::string("  "), std::string("\x02", 1), Type::binary, false},
      {"switched off in Windows (3)", std::string("\"C:\\k.exe\" --watch"), std::string("\x03\0\0\0", 4), Type::binary,
       false},
      {"switched on in Windows (2)", std::string("\"C:\\k.exe\" --watch"), std::string("\x02\0\0\0", 4), Type::binary,
       true},
      {"no StartupApproved value", std::string("\"C:\\k.exe\" --watch"), std::nullopt, Type::binary, true},
      {"an empty StartupApproved value", std::string("\"C:\\k.exe\" --watch"), std::string(), Type::binary, true},
      {"a StartupApproved value that is no binary", std::string("\"C:\\k.exe\" --watch"), std::string("\x03", 1),
       Type::text, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // Makes the key exist even when the case sets no value, which keeps a missing value apart from
    // the missing key tested at the end.
    h.registry.key(RegistryRoot::currentUser, kRunKey);
    if (c.run) h.registry.set(RegistryRoot::currentUser, kRunKey, "Kerfloom Push", *c.run);
    if (c.approved)
      h.registry.set(RegistryRoot::currentUser, kApprovedKey, "Kerfloom Push", *c.approved, c.approvedType);
    EXPECT_EQ(StartsWithWindows(h.platform), c.want);
    EXPECT_EQ(h.registry.open, 0);
  }
  Harness none;
  EXPECT_FALSE(StartsWithWindows(none.platform));  // no Run key at all
}

TEST(SetStartsWithWindows, OnWritesTheInstalledCopyAndUndoesWindowsSwitch) {
  Harness h;  // running from Downloads, not the installed copy
  h.registry.set(RegistryRoot::currentUser, kApprovedKey, "Kerfloom Push", std::string("\x03\0\0\0", 4), Type::binary);
  // Another program's switch under the same key, which must survive the change to ours.
  h.registry.set(RegistryRoot::currentUser, kApprovedKey, "Other", std::string("\x03", 1), Type::binary);
  ASSERT_FALSE(StartsWithWindows(h.platform));

  auto on = SetStartsWithWindows(h.platform, true);
  ASSERT_OK(on);
  // The entry names the installed copy although the running one is in Downloads, from where a file
  // is easily moved or deleted.
  EXPECT_EQ(h.userText(kRunKey, "Kerfloom Push"), installedCommand(h));
  // With the 3 still in place, Windows would go on skipping the new Run entry and
  // StartsWithWindows would still answer no.
  EXPECT_EQ(h.userText(kApprovedKey, "Kerfloom Push"), "<missing>");
  EXPECT_EQ(h.userText(kApprovedKey, "Other"), "\x03");
  EXPECT_TRUE(StartsWithWindows(h.platform));
  EXPECT_TRUE(h.processes.started.empty());  // a switch only; nothing is started
  EXPECT_EQ(h.registry.open, 0);
}

TEST(SetStartsWithWindows, OffTwiceSucceedsAndLeavesWindowsSwitch) {
  Harness h;
  h.registry.set(RegistryRoot::currentUser, kRunKey, "Kerfloom Push", "\"C:\\k.exe\" --watch");
  h.registry.set(RegistryRoot::currentUser, kApprovedKey, "Kerfloom Push", std::string("\x03", 1), Type::binary);
  // The second round finds the Run value already gone and must still succeed, since the wanted
  // state is reached.
  for (int i = 0; i < 2; ++i) {
    auto off = SetStartsWithWindows(h.platform, false);
    ASSERT_OK(off) << i;
  }
  EXPECT_EQ(h.userText(kRunKey, "Kerfloom Push"), "<missing>");
  // Switching off needs only the Run value gone. Windows' switch is left alone here and is cleared
  // only by switching on.
  EXPECT_EQ(h.userText(kApprovedKey, "Kerfloom Push"), "\x03");
  EXPECT_FALSE(StartsWithWindows(h.platform));
}

TEST(SetStartsWithWindows, WordsItsFailures) {
  struct Case {
    const char* name;
    bool on;
    std::function<void(Harness&)> arrange;
    std::string sentence;
  };
  // Opening the key and setting the value are separate steps with sentences of their own:
  // failWriting refuses the first, failSetting only the write of the named value. The reason given
  // by the system follows the colon, except where the folder is unknown, as there is no system
  // error then.
  std::vector<Case> cases{
      {"the Run key can't be opened", true,
       [](Harness& h) { h.registry.key(RegistryRoot::currentUser, kRunKey).failWriting = true; },
       "could not change whether Kerfloom Push starts with Windows: Access is denied"},
      {"the value can't be set", true,
       [](Harness& h) { h.registry.key(RegistryRoot::currentUser, kRunKey).failSetting = {"Kerfloom Push"}; },
       "could not set Kerfloom Push to start with Windows: Access is denied"},
      {"no local application data folder", true, [](Harness&) { setEnv("LOCALAPPDATA", ""); },
       "Windows did not say where this user's programs live (LOCALAPPDATA is empty). Sign out of Windows and back in, "
       "then run the installer again"},
      {"the value can't be deleted", false,
       [](Harness& h) {
         // The value has to be there first, because switching off what is already missing counts
         // as success and would hide the refusal.
         h.registry.set(RegistryRoot::currentUser, kRunKey, "Kerfloom Push", "x");
         h.registry.key(RegistryRoot::currentUser, kRunKey).failDeleting = {"Kerfloom Push"};
       },
       "could not stop Kerfloom Push starting with Windows: Access is denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    c.arrange(h);
    auto r = SetStartsWithWindows(h.platform, c.on);
    ASSERT_ERROR(r, c.sentence);
    // A key opened before the failing step must still be closed.
    EXPECT_EQ(h.registry.open, 0);
  }
}

TEST(EnsureWatcher, StartsTheKeeperOnlyFromTheInstalledCopyWithMozaikAndNoButton) {
  struct Case {
    const char* name;
    // installedCopy says whether the program runs from the install folder; starts is the expected
    // outcome.
    bool installedCopy, buttonShowing, mozaik, starts;
  };
  // Each of the first three cases breaks just one of the conditions, so each condition is shown to
  // matter by itself; the last meets them all.
  std::vector<Case> cases{
      {"a copy elsewhere", false, false, true, false},
      {"the button shows already", true, true, true, false},
      {"no Mozaik", true, false, false, false},
      {"the installed copy, Mozaik, no button", true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    if (c.installedCopy) {
      std::filesystem::create_directories(h.installDir());
      // The file has to exist, because the installed copy is recognised by comparing files, not
      // path texts. Without this step the program still counts as running from Downloads.
      std::filesystem::copy_file(h.downloaded(), h.installed());
      h.processes.self = pathToUtf8(h.installed());
    }
    h.buttonShowing = c.buttonShowing;
    h.mozaik = c.mozaik;
    EnsureWatcher(h.platform);
    if (!c.starts) {
      EXPECT_TRUE(h.processes.started.empty());
      continue;
    }
    ASSERT_EQ(h.processes.started.size(), 1u);
    EXPECT_EQ(h.processes.started[0].program, pathToUtf8(h.installed()));
    // The keeper is the same program, told apart only by this argument.
    EXPECT_EQ(h.processes.started[0].args, std::vector<std::string>{"--watch"});
  }
}

TEST(EnsureWatcher, AFailedStartIsSilent) {
  Harness h;
  std::filesystem::create_directories(h.installDir());
  std::filesystem::copy_file(h.downloaded(), h.installed());
  h.processes.self = pathToUtf8(h.installed());
  h.mozaik = true;
  // Refuses the start. The fake still records the attempt, so the count below shows that one was
  // made and that its failure went no further.
  h.processes.onStart = [](const auto&) -> kl::Result<> { return fail("The system cannot find the file specified"); };
  EnsureWatcher(h.platform);
  EXPECT_EQ(h.processes.started.size(), 1u);
}

TEST(WatchMozaik, WritesTheRunEntryAndStartsTheKeeper) {
  Harness h;
  h.registry.set(RegistryRoot::currentUser, kApprovedKey, "Kerfloom Push", std::string("\x03", 1), Type::binary);
  auto r = watchMozaik(h.platform, "C:\\Users\\Ana Lee\\KLPush.exe");
  ASSERT_OK(r);
  EXPECT_EQ(h.userText(kRunKey, "Kerfloom Push"), "\"C:\\Users\\Ana Lee\\KLPush.exe\" --watch");
  // SetStartsWithWindows deletes this value when switching on, but an install must not overrule a
  // user who turned the start off in Windows.
  EXPECT_EQ(h.userText(kApprovedKey, "Kerfloom Push"), "\x03");  // the user's switch stays
  ASSERT_EQ(h.processes.started.size(), 1u);
  // The path is used as it was passed in. Quotes belong only in the Run value, which is one
  // command line; here program and arguments are separate.
  EXPECT_EQ(h.processes.started[0].program, "C:\\Users\\Ana Lee\\KLPush.exe");
  EXPECT_EQ(h.processes.started[0].args, std::vector<std::string>{"--watch"});
  EXPECT_EQ(h.registry.open, 0);
}

TEST(WatchMozaik, WordsItsFailures) {
  {
    Harness h;
    // A key that can't be opened gives the same sentence as a value that can't be set, unlike in
    // SetStartsWithWindows, which words the two apart.
    h.registry.key(RegistryRoot::currentUser, kRunKey).failWriting = true;
    auto r = watchMozaik(h.platform, "C:\\KLPush.exe");
    ASSERT_ERROR(r, "could not set Kerfloom Push to start with Windows: Access is denied");
    // The Run entry is written before the start, so a failure there starts nothing.
    EXPECT_TRUE(h.processes.started.empty());
  }
  {
    Harness h;
    h.registry.key(RegistryRoot::currentUser, kRunKey).failSetting = {"Kerfloom Push"};
    auto r = watchMozaik(h.platform, "C:\\KLPush.exe");
    ASSERT_ERROR(r, "could not set Kerfloom Push to start with Windows: Access is denied");
  }
  {
    Harness h;
    // Only the start fails, after the Run entry has been written. That is why the advice to sign
    // out and back in works: Windows then starts the keeper from the entry.
    h.processes.onStart = [](const auto&) -> kl::Result<> { return fail("The system cannot find the file specified"); };
    auto r = watchMozaik(h.platform, "C:\\KLPush.exe");
    ASSERT_ERROR(
        r,
        "could not start the Push to Kerfloom button for Mozaik. Sign out of Windows and back in to start it: The "
        "system cannot find the file specified");
    // The system's message is part of the sentence and also stays available by itself as the
    // cause.
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(r.error().cause()->message(), "The system cannot find the file specified");
  }
}

TEST(RemoveOldShortcut, DeletesItFromTheDesktopAndStartMenuOnlyAndStartsNothing) {
  namespace fs = std::filesystem;
  Harness h;
  const std::string name = "Push to Kerfloom (Mozaik).lnk";
  const fs::path elsewhere = h.root.path() / "Documents";
  // The same name goes into both folders that are searched and into one that isn't, so that only
  // the place decides which of them stays.
  for (const fs::path& folder : {h.desktop(), h.programs(), elsewhere}) {
    fs::create_directories(folder);
    ASSERT_TRUE(writeFile(folder / name, "a shortcut"));
  }
  // A different name in a searched folder, to show that the whole name has to match.
  ASSERT_TRUE(writeFile(h.desktop() / "Push to Kerfloom.lnk", "another shortcut"));
  // Marked read-only, as a copied or synchronised desktop may leave it.
  fs::permissions(h.programs() / name, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);

  removeOldShortcut(h.platform);
  // The desktop copy is an ordinary file and the start menu one is read-only; both must go.
  EXPECT_FALSE(fs::exists(h.desktop() / name));
  EXPECT_FALSE(fs::exists(h.programs() / name));
  EXPECT_TRUE(fs::exists(elsewhere / name));
  EXPECT_TRUE(fs::exists(h.desktop() / "Push to Kerfloom.lnk"));
  // The deletion is done in this process, without the help of another program.
  EXPECT_TRUE(h.processes.runs.empty());
  EXPECT_TRUE(h.processes.started.empty());

  // Neither folder there: nothing changes and nothing is said.
  Harness none;
  removeOldShortcut(none.platform);
  // Looking for the shortcut must not create the folder either.
  EXPECT_FALSE(fs::exists(none.desktop()));
  EXPECT_TRUE(none.processes.runs.empty());
}

}  // namespace
}  // namespace kl::install
