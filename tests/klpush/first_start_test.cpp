/*
 * Runs the install step of a program start against a harness of temporary folders and recorded
 * process starts. It has three outcomes: a downloaded copy installs itself, the installed copy
 * just gets its keeper going, and an older copy passes its arguments to the newer installed one.
 * The returned places and handedOver, the count of button closings and the list of started
 * processes tell these apart.
 */
#include "klpush/first_start.h"

#include <gtest/gtest.h>

#include "support/install/harness.h"
#include "support/result.h"

namespace kl::klpush {
namespace {

TEST(InstallOnFirstStart, ADownloadedCopyInstallsAndNamesThePlaces) {
  install::Harness h;
  h.addRelease("2023");
  h.addRelease("2024");
  h.mozaik = true;
  // The button is closed before the copy, so no running button holds the old file.
  bool closedBeforeTheCopy = false;
  // This replaces the harness's own hook, so it has to keep the count itself. The installed file
  // being absent at this moment shows that the copy has not been made yet.
  h.platform.closeButton = [&] {
    ++h.closed;
    closedBeforeTheCopy = !std::filesystem::exists(h.installed());
  };
  auto started = installOnFirstStart(h.platform, {"--mozaik"});
  ASSERT_OK(started);
  // The releases come newest first, although 2023 was added first, and Mozaik comes last.
  EXPECT_EQ(started->places, (std::vector<std::string>{"2024", "2023", "Mozaik"}));
  EXPECT_FALSE(started->handedOver);
  EXPECT_EQ(h.closed, 1);
  EXPECT_TRUE(closedBeforeTheCopy);
  EXPECT_TRUE(std::filesystem::exists(h.installed()));

  install::Harness none;
  auto failed = installOnFirstStart(none.platform, {});
  ASSERT_ERROR(failed, test::startsWith("Neither Cabinet Vision nor Mozaik was found on this PC"));
}

TEST(InstallOnFirstStart, TheInstalledCopyOnlyMakesSureTheKeeperRuns) {
  install::Harness h;
  h.addRelease("2024");
  h.mozaik = true;
  ASSERT_TRUE(installOnFirstStart(h.platform, {}));
  // The first call only prepares an installed state; clearing its starts leaves those of the
  // second call to be counted.
  h.processes.started.clear();
  h.processes.self = pathToUtf8(h.installed());

  auto started = installOnFirstStart(h.platform, {});
  ASSERT_OK(started);
  EXPECT_TRUE(started->places.empty());
  EXPECT_FALSE(started->handedOver);
  // This 1 is from the first call: the second must leave the button open.
  EXPECT_EQ(h.closed, 1);
  ASSERT_EQ(h.processes.started.size(), 1u);
  EXPECT_EQ(h.processes.started[0].args, std::vector<std::string>{"--watch"});
}

TEST(InstallOnFirstStart, AnOlderCopyOpensTheNewerInstalledOnesWindow) {
  install::Harness h;
  h.addRelease("2024");
  std::filesystem::create_directories(h.installDir());
  ASSERT_TRUE(writeFile(h.installed(), "the installed program"));
  h.versions[pathToUtf8(h.downloaded())] = {0, 6, 0, 0};
  h.versions[pathToUtf8(h.installed())] = {0, 7, 0, 0};
  const std::vector<std::string> args{"--mozaik", "--job", "C:\\Mozaik\\Jobs\\Smith Kitchen"};

  auto started = installOnFirstStart(h.platform, args);
  ASSERT_OK(started);
  EXPECT_TRUE(started->handedOver);
  EXPECT_TRUE(started->places.empty());
  ASSERT_EQ(h.processes.started.size(), 1u);
  EXPECT_EQ(h.processes.started[0].program, pathToUtf8(h.installed()));
  EXPECT_EQ(h.processes.started[0].args, args);
  EXPECT_EQ(readFile(h.installed()).value_or(""), "the installed program");
  // No link label in the release's settings means the older copy has hooked nothing in.
  EXPECT_EQ(h.userText(install::Harness::settings("2024"), "LinkLabel"), "<missing>");
  EXPECT_EQ(h.closed, 0);
  std::string log = readFile(h.root.path() / "Roaming" / "Kerfloom" / "Push" / "push.log").value_or("");
  EXPECT_NE(log.find(" opened the installed Kerfloom Push 0.7.0 in place of this older copy 0.6.0\r\n"),
            std::string::npos)
      << log;

  // A failed start must come back as an error carrying the system's reason.
  h.processes.onStart = [](const auto&) -> Result<> { return fail("The system cannot find the file specified"); };
  auto failed = installOnFirstStart(h.platform, args);
  ASSERT_ERROR(failed,
               "could not open the installed Kerfloom Push 0.7.0 in place of this older copy 0.6.0: The system cannot "
               "find the file specified");
}

}  // namespace
}  // namespace kl::klpush
