/*
 * Runs the first-start install against a harness that stands in for the PC and records closed
 * buttons and started processes. The first test installs from a copy that is not yet in place. The
 * second installs, then starts again as the installed copy and expects almost nothing to happen.
 */
#include "klpush/first_start.h"

#include <gtest/gtest.h>

#include "support/install/harness.h"

namespace kl::klpush {
namespace {

TEST(InstallOnFirstStart, ADownloadedCopyInstallsAndNamesThePlaces) {
  install::Harness h;
  h.addRelease("2023");
  h.addRelease("2024");
  h.mozaik = true;
  // The button is closed before the copy, so no running button holds the old file.
  bool closedBeforeTheCopy = false;
  h.platform.closeButton = [&] {
    ++h.closed;
    closedBeforeTheCopy = !std::filesystem::exists(h.installed());
  };
  auto places = installOnFirstStart(h.platform);
  ASSERT_TRUE(places) << places.error().message();
  EXPECT_EQ(*places, (std::vector<std::string>{"2024", "2023", "Mozaik"}));
  EXPECT_EQ(h.closed, 1);
  EXPECT_TRUE(closedBeforeTheCopy);
  EXPECT_TRUE(std::filesystem::exists(h.installed()));

  install::Harness none;
  auto failed = installOnFirstStart(none.platform);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("Neither Cabinet Vision nor Mozaik was found on this PC"));
}

TEST(InstallOnFirstStart, TheInstalledCopyOnlyMakesSureTheKeeperRuns) {
  install::Harness h;
  h.addRelease("2024");
  h.mozaik = true;
  ASSERT_TRUE(installOnFirstStart(h.platform));
  // Forgets what the install itself started, so the single --watch start checked below must come
  // from the second call.
  h.processes.started.clear();
  h.processes.self = pathToUtf8(h.installed());

  auto places = installOnFirstStart(h.platform);
  ASSERT_TRUE(places) << places.error().message();
  EXPECT_TRUE(places->empty());
  // Still 1 from the install: the second start closes no button.
  EXPECT_EQ(h.closed, 1);
  ASSERT_EQ(h.processes.started.size(), 1u);
  EXPECT_EQ(h.processes.started[0].args, std::vector<std::string>{"--watch"});
}

}  // namespace
}  // namespace kl::klpush
