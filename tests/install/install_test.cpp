// Installing, updating and removing for the current user, through the doubles of the
// registry, the processes and the Mozaik button, with real files in a temporary folder.
#include "install/install.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

#include "base/system_error.h"
#include "install/button.h"
#include "install/picture.h"
#include "install/startup.h"
#include "support/install/harness.h"
#include "support/result.h"

namespace kl::install {
namespace {

namespace fs = std::filesystem;

// Drives Run and Remove from start to finish against a Harness, which pairs fake registry, process
// and Mozaik state with real files under a temporary root. A test arranges the machine first, then
// makes the call with h.platform, and last reads back what is left in registry values, files and
// started programs. Looped cases build a Harness each, so one case can't leave state for the next.
// Error sentences are mostly compared word for word, because the user reads them. The command
// expected of a button is the installed path, a space and the quoted placeholder {reportdb}.
std::string commandFor(const Harness& h) { return pathToUtf8(h.installed()) + " \"{reportdb}\""; }

TEST(Dir, IsProgramsKLPushInTheLocalApplicationData) {
  Harness h;
  EXPECT_EQ(Dir().value(), h.installDir());
  // An empty LOCALAPPDATA must give an error; joined to a folder name it would make a path
  // relative to the working directory.
  setEnv("LOCALAPPDATA", "");
  auto dir = Dir();
  ASSERT_ERROR(
      dir,
      "Windows did not say where this user's programs live (LOCALAPPDATA is empty). Sign out of Windows and back "
      "in, then run the installer again");
}

TEST(Installed, AsksForTheSameFileNotTheSamePathText) {
  Harness h;
  EXPECT_FALSE(Installed(h.platform));  // no install folder
  fs::create_directories(h.installDir());
  fs::copy_file(h.downloaded(), h.installed());
  EXPECT_FALSE(Installed(h.platform));  // a copy of the same name elsewhere

  h.processes.self = pathToUtf8(h.installed());
  EXPECT_TRUE(Installed(h.platform));
  // A hard link is a second name for the same file. Comparing path texts would answer no here,
  // while comparing file identities answers yes.
  fs::create_hard_link(h.installed(), h.root.path() / "Other Name.exe");
  h.processes.self = pathToUtf8(h.root.path() / "Other Name.exe");
  EXPECT_TRUE(Installed(h.platform));

  // When the program can't find its own path the answer is simply no, so callers get no error to
  // handle.
  h.processes.self = fail("no module file");
  EXPECT_FALSE(Installed(h.platform));
}

TEST(Run, NeitherProgramFoundWritesNothing) {
  Harness h;
  auto r = install::Run(h.platform);
  ASSERT_ERROR(
      r,
      "Neither Cabinet Vision nor Mozaik was found on this PC, so there is nothing to push from. Install Kerfloom "
      "Push on the PC that runs your design program");
  // Local is the folder above the install folder, so its absence shows that Run gave up before
  // making any folder.
  EXPECT_FALSE(fs::exists(h.root.path() / "Local"));
  EXPECT_TRUE(h.processes.started.empty());
  EXPECT_TRUE(h.processes.runs.empty());
}

TEST(Run, CabinetVisionOnlyPutsTheButtonIntoEveryReleaseInOrder) {
  Harness h;
  h.addRelease("2023");
  h.addRelease("2024");
  h.leaveOldShortcut();
  auto r = install::Run(h.platform);
  ASSERT_OK(r);
  // The releases were added oldest first and come back newest first, so this order can't be the
  // order of adding.
  EXPECT_EQ(r->Releases, (std::vector<std::string>{"2024", "2023"}));
  EXPECT_FALSE(r->Mozaik);

  EXPECT_EQ(readFile(h.installed()).value_or(""), "the new program");
  EXPECT_EQ(readFile(h.installDir() / "button.png").value_or(""), buttonPicture());
  for (const char* year : {"2023", "2024"}) {
    EXPECT_EQ(h.userText(Harness::settings(year), "LinkCommand"), commandFor(h)) << year;
    EXPECT_EQ(h.userText(Harness::settings(year), "LinkLabel"), "Push to Kerfloom") << year;
    EXPECT_EQ(h.userText(Harness::settings(year), "LinkImage"), pathToUtf8(h.installDir() / "button.png")) << year;
  }
  // The Run entry serves only the Mozaik button, so an install for Cabinet Vision alone must not
  // make the program start with Windows.
  EXPECT_FALSE(h.registry.has(RegistryRoot::currentUser, kRunKey));
  EXPECT_TRUE(h.processes.started.empty());
  EXPECT_TRUE(fs::exists(h.oldShortcut()));  // not looked at without Mozaik
  // The fake registry's count of open keys must be back at zero, or the install kept one open.
  EXPECT_EQ(h.registry.open, 0);
}

TEST(Run, MozaikOnlySetsUpTheButtonAndStartsItsKeeper) {
  Harness h;
  h.mozaik = true;
  h.leaveOldShortcut();
  bool goneBeforeTheKeeper = false;
  // The hook runs at the moment the keeper is started and looks at the disk then. Checking the
  // shortcut only after Run would show that it went, but not that it went before the start.
  h.processes.onStart = [&h, &goneBeforeTheKeeper](const auto&) -> kl::Result<> {
    goneBeforeTheKeeper = !fs::exists(h.oldShortcut());
    return {};
  };
  auto r = install::Run(h.platform);
  ASSERT_OK(r);
  EXPECT_TRUE(r->Releases.empty());
  EXPECT_TRUE(r->Mozaik);
  // The Run value is a command line, so the path stands in quotes; a user folder with a space in
  // its name would otherwise split it.
  EXPECT_EQ(h.userText(kRunKey, "Kerfloom Push"), "\"" + pathToUtf8(h.installed()) + "\" --watch");
  ASSERT_EQ(h.processes.started.size(), 1u);
  EXPECT_EQ(h.processes.started[0].program, pathToUtf8(h.installed()));
  EXPECT_TRUE(goneBeforeTheKeeper);
  EXPECT_TRUE(h.processes.runs.empty());
}

TEST(Run, AnOlderCopyDoesNotReplaceANewerInstall) {
  // One pairing of versions. An empty own or installed version stands for a program file that
  // carries none, and copies says whether the download replaces the installed file.
  struct Case {
    const char* name;
    std::optional<FileVersion> own;
    std::optional<FileVersion> installed;
    bool copies;
  };
  const Case cases[] = {
      {"older", FileVersion{0, 6, 9, 0}, FileVersion{0, 7, 0, 0}, false},
      {"older build", FileVersion{0, 7, 0, 0}, FileVersion{0, 7, 0, 1}, false},
      {"same", FileVersion{0, 7, 0, 0}, FileVersion{0, 7, 0, 0}, true},
      {"newer", FileVersion{0, 10, 0, 0}, FileVersion{0, 9, 0, 0}, true},
      {"installed one without a version", FileVersion{0, 7, 0, 0}, std::nullopt, true},
      {"this one without a version", std::nullopt, FileVersion{0, 7, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.addRelease("2024");
    h.mozaik = true;
    fs::create_directories(h.installDir());
    ASSERT_TRUE(writeFile(h.installed(), "the installed program"));
    // Leaving out the entry for a path is how a case gives that program no version.
    if (c.own) h.versions[pathToUtf8(h.downloaded())] = *c.own;
    if (c.installed) h.versions[pathToUtf8(h.installed())] = *c.installed;
    auto r = install::Run(h.platform);
    ASSERT_OK(r);
    EXPECT_EQ(readFile(h.installed()).value_or(""), c.copies ? "the new program" : "the installed program");
    // The rest of the install is done for the installed program either way.
    EXPECT_EQ(h.userText(Harness::settings("2024"), "LinkLabel"), "Push to Kerfloom");
    // The keeper is started from the installed path even when the running copy was too old to be
    // copied there.
    ASSERT_EQ(h.processes.started.size(), 1u);
    EXPECT_EQ(h.processes.started[0].program, pathToUtf8(h.installed()));
    std::string log = readFile(h.root.path() / "Roaming" / "Kerfloom" / "Push" / "push.log").value_or("");
    if (!c.copies) {
      // Both versions are dereferenced here, so a case that doesn't copy must set both. The first
      // case expects "kept the installed Kerfloom Push 0.7.0: this copy is the older 0.6.9" and a
      // Windows line end.
      EXPECT_NE(log.find(" kept the installed Kerfloom Push " + versionText(*c.installed) +
                         ": this copy is the older " + versionText(*c.own) + "\r\n"),
                std::string::npos)
          << log;
    } else {
      EXPECT_EQ(log.find("kept the installed"), std::string::npos) << log;
    }
  }
  // A fourth part of zero is left out of the text; any other is shown.
  EXPECT_EQ(versionText({0, 7, 0, 0}), "0.7.0");
  EXPECT_EQ(versionText({1, 2, 3, 4}), "1.2.3.4");
}

TEST(Run, AgainFromTheInstalledCopyCopiesNothingAndReusesItsSlots) {
  Harness h;
  h.addRelease("2024");
  h.mozaik = true;
  ASSERT_TRUE(install::Run(h.platform));
  h.registry.set(RegistryRoot::currentUser, Harness::settings("2024"), "LinkCommand", " ");  // slot 1 now free
  // The label stays while the command is blank. The second run must take this slot again instead
  // of adding a second button in LinkCommand2.
  ASSERT_TRUE(h.registry.value(RegistryRoot::currentUser, Harness::settings("2024"), "LinkLabel"));
  ASSERT_TRUE(writeFile(h.installed().string() + ".old", "replaced earlier, still running"));

  // The installed copy, its path spelled in other letter case and with a dot in it.
  std::string self = pathToUtf8(h.installDir() / "." / "klpush.EXE");
  // The running program is now the installed file under another spelling, so Run has to recognise
  // it by the file and not by the text of its path.
  h.processes.self = self;
  ASSERT_TRUE(writeFile(h.installed(), "the installed program"));
  auto r = install::Run(h.platform);
  ASSERT_OK(r);
  EXPECT_EQ(readFile(h.installed()).value_or(""), "the installed program");
  // This is the telling check: a copy of the file onto itself could leave the same text behind,
  // but copying also clears away the .old file, so its survival shows that no copy was tried.
  EXPECT_TRUE(fs::exists(h.installed().string() + ".old"));
  EXPECT_EQ(h.userText(Harness::settings("2024"), "LinkCommand"), commandFor(h));
  EXPECT_EQ(h.userText(Harness::settings("2024"), "LinkCommand2"), "<missing>");
  // One start came from each of the two runs; running again doesn't skip the keeper.
  EXPECT_EQ(h.processes.started.size(), 2u);
}

TEST(Run, AnUpdateDeletesTheOldCopyThatAnEarlierOneLeft) {
  Harness h;
  h.addRelease("2024");
  fs::create_directories(h.installDir());
  ASSERT_TRUE(writeFile(h.installed(), "the installed program"));
  ASSERT_TRUE(writeFile(h.installed().string() + ".old", "replaced earlier"));
  ASSERT_TRUE(install::Run(h.platform));
  EXPECT_EQ(readFile(h.installed()).value_or(""), "the new program");
  // Nothing holds this .old file, so the copy can delete it. One that is still running has to wait
  // for a later copy.
  EXPECT_FALSE(fs::exists(h.installed().string() + ".old"));
}

TEST(Run, StopsAtTheFirstReleaseWithoutRoomAndSkipsMozaik) {
  Harness h;
  for (const char* year : {"2022", "2023", "2024"}) h.addRelease(year);
  // Fills each slot's command in 2023 with another program's, so there is neither a free slot nor
  // an own button to reuse.
  for (const ButtonSlot& slot : buttonSlots) {
    h.registry.set(RegistryRoot::currentUser, Harness::settings("2023"), std::string(slot.command), "other.exe");
  }
  h.mozaik = true;
  auto r = install::Run(h.platform);
  ASSERT_ERROR(r, test::startsWith("Cabinet Vision 2023 already has five Transmit to Factory buttons"));
  // Releases are handled from newest to oldest. 2024 gets its button, 2023 is full and ends the
  // run, and so 2022 and Mozaik are not reached. What was done before the stop is not undone.
  EXPECT_EQ(h.userText(Harness::settings("2024"), "LinkLabel"), "Push to Kerfloom");
  EXPECT_EQ(h.userText(Harness::settings("2022"), "LinkLabel"), "<missing>");
  EXPECT_FALSE(h.registry.has(RegistryRoot::currentUser, kRunKey));
  EXPECT_TRUE(h.processes.started.empty());
}

TEST(Run, WordsTheFailuresOfItsFileSteps) {
  {
    Harness h;
    h.mozaik = true;
    ASSERT_TRUE(writeFile(h.root.path() / "Local", "a file where the folder should be"));
    auto r = install::Run(h.platform);
    ASSERT_ERROR(r, test::startsWith("could not make the folder " + pathToUtf8(h.installDir()) + ": "));
    // The sentence is for the user; the system's own error must stay reachable behind it through
    // the chain of causes.
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_NE(r.error().find<SystemError>(), nullptr) << "the cause is not the system's own";
  }
  {
    Harness h;
    h.mozaik = true;
    h.processes.self = fail("no module file");
    auto r = install::Run(h.platform);
    ASSERT_ERROR(r, "could not find this program's own file: no module file");
  }
  {
    Harness h;
    h.mozaik = true;
    // The path names a file that doesn't exist, so the folder is made and the copy then fails. No
    // .new file may stay behind, and the missing picture shows that it is written only after the
    // copy.
    h.processes.self = pathToUtf8(h.root.path() / "Downloads" / "gone.exe");
    auto r = install::Run(h.platform);
    ASSERT_ERROR(r, test::startsWith("could not copy the program to " + pathToUtf8(h.installed()) +
                                     ". If Kerfloom Push is open, close it and run the installer again: "));
    EXPECT_FALSE(fs::exists(h.installed().string() + ".new"));
    EXPECT_FALSE(fs::exists(h.installDir() / "button.png"));
  }
  {
    Harness h;
    h.mozaik = true;
    // A folder with something in it, standing under the picture's name, can't be replaced by a
    // file, so the write is bound to fail.
    fs::create_directories(h.installDir() / "button.png" / "in the way");
    auto r = install::Run(h.platform);
    ASSERT_ERROR(r, test::startsWith("could not write the button picture to " +
                                     pathToUtf8(h.installDir() / "button.png") + ": "));
  }
}

TEST(Remove, TakesEveryOwnButtonAndTheStartEntryAndDeletesTheFiles) {
  Harness h;
  h.addRelease("2023");
  h.addRelease("2024");
  h.mozaik = true;
  ASSERT_TRUE(install::Run(h.platform));
  // A second own button in 2024 (slot 4, with its two pictures) and another program's.
  const std::string key = Harness::settings("2024");
  // The first slot's value names have no number, later ones do, as in LinkCommand4. Slot 2 has no
  // label and slot 3 a foreign one, so both must stay. Slot 4 has the own label but a foreign
  // command, which shows that the label marks a button as ours.
  for (auto [name, data] : {std::pair{"LinkCommand2", "x"},
                            {"LinkCommand3", "x"},
                            {"LinkLabel3", "Other"},
                            {"LinkCommand4", "y"},
                            {"LinkLabel4", "Push to Kerfloom"},
                            {"LinkImage4", "p"},
                            {"LinkIcon4", "p"}}) {
    h.registry.set(RegistryRoot::currentUser, key, name, data);
  }
  h.registry.set(RegistryRoot::currentUser, kApprovedKey, "Kerfloom Push", std::string("\x03", 1),
                 test::FakeRegistry::Type::binary);
  ASSERT_TRUE(writeFile(h.installed().string() + ".old", "replaced earlier"));
  ASSERT_TRUE(writeFile(h.installed().string() + ".new", "a copy cut short"));
  // Settings live under Roaming, outside the install folder, and must outlast the removal.
  fs::create_directories(h.root.path() / "Roaming" / "Kerfloom" / "Push");
  ASSERT_TRUE(writeFile(h.root.path() / "Roaming" / "Kerfloom" / "Push" / "config.json", "{}"));
  h.leaveOldShortcut();

  auto r = Remove(h.platform);
  ASSERT_OK(r);
  for (const char* name :
       {"LinkCommand", "LinkLabel", "LinkImage", "LinkCommand4", "LinkLabel4", "LinkImage4", "LinkIcon4"}) {
    EXPECT_EQ(h.userText(key, name), "<missing>") << name;
  }
  EXPECT_EQ(h.userText(Harness::settings("2023"), "LinkLabel"), "<missing>");
  EXPECT_EQ(h.userText(key, "LinkCommand2"), "x");
  EXPECT_EQ(h.userText(key, "LinkLabel3"), "Other");
  EXPECT_EQ(h.userText(kRunKey, "Kerfloom Push"), "<missing>");
  // Windows' own switch stays as it was; only the Run value is taken away.
  EXPECT_EQ(h.userText(kApprovedKey, "Kerfloom Push"), "\x03");
  EXPECT_EQ(h.closed, 1);
  EXPECT_FALSE(fs::exists(h.oldShortcut()));
  EXPECT_TRUE(h.processes.runs.empty());
  // The folder can go only when it is empty, so this also covers the program, the picture and the
  // .old and .new files.
  EXPECT_FALSE(fs::exists(h.installDir()));
  EXPECT_TRUE(fs::exists(h.root.path() / "Roaming" / "Kerfloom" / "Push" / "config.json"));
  EXPECT_EQ(h.registry.open, 0);
}

TEST(Remove, FromTheInstalledCopyLeavesItAndItsFolder) {
  Harness h;
  h.addRelease("2024");
  ASSERT_TRUE(install::Run(h.platform));
  ASSERT_TRUE(writeFile(h.installed().string() + ".old", "replaced earlier"));
  ASSERT_TRUE(writeFile(h.installed().string() + ".new", "a copy cut short"));
  h.processes.self = pathToUtf8(h.installed());
  // Windows doesn't let a running program delete its own file, so the program and its folder stay.
  // That is expected here and counts as success, while the picture and the leftover copies still
  // go.
  ASSERT_TRUE(Remove(h.platform));
  EXPECT_TRUE(fs::exists(h.installed()));
  EXPECT_FALSE(fs::exists(h.installDir() / "button.png"));
  EXPECT_FALSE(fs::exists(h.installed().string() + ".old"));
  EXPECT_FALSE(fs::exists(h.installed().string() + ".new"));
  EXPECT_EQ(h.userText(Harness::settings("2024"), "LinkLabel"), "<missing>");
}

TEST(Remove, SaysWhatIsLeftAndWhere) {
  // A non-empty folder under a file's name stands for a file that Windows will not
  // delete (in use by a running program, or open in another one).
  auto lock = [](const fs::path& file) {
    // The real file has to go first, because a folder can't be made where a file stands. With no
    // file there, as for .old2, this does nothing.
    fs::remove(file);
    fs::create_directories(file / "in use");
  };
  struct Case {
    const char* name;
    // Runs after a complete install and before Remove, so each case spoils a machine on which
    // everything was in place.
    std::function<void(Harness&)> arrange;
    std::string left;  // empty: nothing
  };
  const Case cases[] = {
      {"nothing left", [](Harness&) {}, ""},
      {"a button that stays",
       [](Harness& h) {
         // Refuses the deletion of this one value; a button counts as still there as soon as one
         // of its values can't be deleted.
         h.registry.key(RegistryRoot::currentUser, Harness::settings("2024")).failDeleting = {"LinkLabel"};
       },
       "the button in Cabinet Vision 2024"},
      {"the start-up entry",
       [](Harness& h) { h.registry.key(RegistryRoot::currentUser, kRunKey).failDeleting = {"Kerfloom Push"}; },
       "the start with Windows (the value \"Kerfloom Push\" under "
       "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run)"},
      {"the program in use",
       [&lock](Harness& h) {
         // Remove deletes only the files it knows, so the user's notes.txt stays and is named next
         // to the program that could not be deleted.
         lock(h.installed());
         (void)writeFile(h.installDir() / "notes.txt", "the user's");
       },
       "in the folder {dir}: KLPush.exe, notes.txt"},
      {"an old copy in use, from the installed copy",
       [&lock](Harness& h) {
         // Run from the installed copy, KLPush.exe stays on purpose and is not reported; only the
         // old copy is.
         lock(h.installed().string() + ".old2");
         h.processes.self = pathToUtf8(h.installed());
       },
       "in the folder {dir}: KLPush.exe.old2"},
      {"all of it",
       [&lock](Harness& h) {
         // Unlike Run, Remove goes on after a failure and collects what is left: the releases from
         // newest to oldest, then the folder, joined by semicolons. A key that can't be opened for
         // writing counts as a button that stays.
         h.registry.key(RegistryRoot::currentUser, Harness::settings("2023")).failWriting = true;
         h.registry.key(RegistryRoot::currentUser, Harness::settings("2024")).failDeleting = {"LinkCommand"};
         lock(h.installDir() / "button.png");
       },
       "the button in Cabinet Vision 2024; the button in Cabinet Vision 2023; in the folder {dir}: button.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.addRelease("2023");
    h.addRelease("2024");
    h.mozaik = true;
    ASSERT_TRUE(install::Run(h.platform));
    c.arrange(h);
    auto r = Remove(h.platform);
    if (c.left.empty()) {
      EXPECT_OK(r);
      continue;
    }
    std::string left = c.left;
    // {dir} is five characters long and stands for the install folder, whose path is known only
    // once this case's Harness exists.
    if (size_t at = left.find("{dir}"); at != std::string::npos) left.replace(at, 5, pathToUtf8(h.installDir()));
    ASSERT_ERROR(r, "Push to Kerfloom could not be removed completely. Still there: " + left +
                        ". Close Kerfloom Push and Cabinet Vision, then remove it again.");
    // Keys must be closed on the failing paths too.
    EXPECT_EQ(h.registry.open, 0);
  }
}

TEST(Remove, WithoutTheLocalFolderFailsAfterTakingTheButtons) {
  Harness h;
  h.addRelease("2024");
  ASSERT_TRUE(addButton(h.registry, "2024", "x", "p"));
  h.registry.set(RegistryRoot::currentUser, kRunKey, "Kerfloom Push", "x");
  setEnv("LOCALAPPDATA", "");
  auto r = Remove(h.platform);
  ASSERT_ERROR(r, test::startsWith("Windows did not say where this user's programs live"));
  // The buttons need only the registry and go first. The missing folder then ends the removal
  // before it gets to the Run entry or to the closing that h.closed counts, so both are as they
  // were.
  EXPECT_EQ(h.userText(Harness::settings("2024"), "LinkLabel"), "<missing>");
  EXPECT_EQ(h.userText(kRunKey, "Kerfloom Push"), "x");
  EXPECT_EQ(h.closed, 0);
}

}  // namespace
}  // namespace kl::install
