/*
 * Checks how Cabinet Vision's releases, their database instances and the recent job files are read
 * from the registry. The registry tests fill a FakeRegistry, run a lookup on it and compare the
 * result or the error message. Releases are looked up under kRoot for the local machine, recent
 * files under the same path for the current user. The fake's open count must be zero afterwards,
 * so a lookup may leave no key open, even when it fails.
 */
#include "cv/install.h"

#include <gtest/gtest.h>

#include "support/result.h"
#include "support/sys/fake_registry.h"

namespace kl::cv {
namespace {

using sys::RegistryRoot;
using test::FakeRegistry;

constexpr const char* kRoot = "SOFTWARE\\Hexagon\\CABINET VISION";

std::string under(const std::string& name) { return std::string(kRoot) + "\\" + name; }

TEST(Installs, ReleasesNewestFirstWithTheirCommonSibling) {
  FakeRegistry reg;
  reg.set(RegistryRoot::localMachine, under("CV 2023"), "Installer_CurrentProductVer", "15.0.1");
  // The doubled and trailing spaces are deliberate: the release must still come out as "2024" and
  // pair with "Common 2024". Expandable text is accepted like plain text.
  reg.set(RegistryRoot::localMachine, under("CV  2024 "), "Installer_CurrentProductVer", "16.2.0",
          FakeRegistry::Type::expandableText);
  reg.set(RegistryRoot::localMachine, under("Common 2024"), "LocalDBInstance", "(localdb)\\CV2024");
  reg.set(RegistryRoot::localMachine, under("Common 2023"), "LocalDBInstance", "7", FakeRegistry::Type::number);
  reg.key(RegistryRoot::localMachine, under("Hexagon Common"));
  // The prefix is matched by case, so this key is no release and 2025 is absent from the expected
  // list.
  reg.key(RegistryRoot::localMachine, under("cv 2025"));
  reg.key(RegistryRoot::localMachine, under("CV 12"));

  auto installs = Installs(reg);
  ASSERT_OK(installs);
  std::vector<Install> want{
      {"2024", "16.2.0", "(localdb)\\CV2024"},
      {"2023", "15.0.1", ""},  // a number is no text
      {"12", "", ""},          // no version, no Common sibling
  };
  EXPECT_EQ(*installs, want);
  EXPECT_EQ(reg.open, 0);
}

TEST(Installs, Failures) {
  struct Case {
    const char* name;
    std::function<void(FakeRegistry&)> setUp;
    const char* message;
  };
  std::vector<Case> cases{
      {"no key", [](FakeRegistry&) {},
       "Cabinet Vision is not installed on this PC (no SOFTWARE\\Hexagon\\CABINET VISION key in the registry): The "
       "system cannot find the file specified"},
      {"unlistable", [](FakeRegistry& r) { r.key(RegistryRoot::localMachine, kRoot).failListing = true; },
       "could not read the Cabinet Vision registry key: Access is denied"},
      {"no release",
       [](FakeRegistry& r) {
         // None of these three counts as a release: the first lacks the CV prefix, the second has
         // it in lower case, and the third has no space before the year.
         r.key(RegistryRoot::localMachine, under("Hexagon Common"));
         r.key(RegistryRoot::localMachine, under("cv 2024"));
         r.key(RegistryRoot::localMachine, under("CV2024"));
       },
       "Cabinet Vision is not installed on this PC (no release found under SOFTWARE\\Hexagon\\CABINET VISION)"},
  };
  for (const auto& c : cases) {
    FakeRegistry reg;
    c.setUp(reg);
    auto installs = Installs(reg);
    ASSERT_ERROR(installs, c.message) << c.name;
    EXPECT_EQ(reg.open, 0) << c.name;
  }
}

// A name without a backslash is kept whole, and one that ends in a backslash gives an empty name.
TEST(Installs, InstanceNameIsAfterTheLastBackslash) {
  EXPECT_EQ(InstanceName({"2024", "", "(localdb)\\v11\\CV2024"}), "CV2024");
  EXPECT_EQ(InstanceName({"2024", "", "MSSQLLocalDB"}), "MSSQLLocalDB");
  EXPECT_EQ(InstanceName({"2024", "", "(localdb)\\"}), "");
  EXPECT_EQ(InstanceName({"2024", "", ""}), "");
}

TEST(RecentJobFiles, NumberedValuesInOrderThenTheRest) {
  FakeRegistry reg;
  std::string key = under("CV 2024\\Recent File List");
  reg.set(RegistryRoot::currentUser, key, "Default", "C:\\Jobs\\d.cvj");
  reg.set(RegistryRoot::currentUser, key, "File10", "C:\\Jobs\\10.cvj");
  reg.set(RegistryRoot::currentUser, key, "File2", "C:\\Jobs\\2.cvj");
  reg.set(RegistryRoot::currentUser, key, "File1", "C:\\Jobs\\1.cvj", FakeRegistry::Type::expandableText);
  reg.set(RegistryRoot::currentUser, key, "File0", "C:\\Jobs\\0.cvj");
  reg.set(RegistryRoot::currentUser, key, "File3", "");
  reg.set(RegistryRoot::currentUser, key, "File4", "4", FakeRegistry::Type::number);
  // The digits are joined across the "x", so this value counts as number 12 and follows File10.
  reg.set(RegistryRoot::currentUser, key, "Item 1x2", "C:\\Jobs\\12.cvj");

  std::vector<std::string> want{"C:\\Jobs\\1.cvj", "C:\\Jobs\\2.cvj", "C:\\Jobs\\10.cvj", "C:\\Jobs\\12.cvj"};
  auto files = RecentJobFiles(reg, "2024");
  // Eight values were set, but File3 is empty and File4 is not text, which leaves six. Sorting is
  // by number: 2 comes before 10, which text order would reverse.
  ASSERT_EQ(files.size(), 6u);
  EXPECT_EQ(std::vector(files.begin(), files.begin() + 4), want);
  // The unnumbered ones ("File0" reads as zero) come last, in either order.
  std::vector<std::string> rest(files.begin() + 4, files.end());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"C:\\Jobs\\0.cvj", "C:\\Jobs\\d.cvj"}));
  EXPECT_EQ(reg.open, 0);
}

TEST(RecentJobFiles, NothingToReadIsAnEmptyList) {
  FakeRegistry reg;
  EXPECT_TRUE(RecentJobFiles(reg, "2024").empty());
  // The key now exists but cannot be listed. Unlike Installs, which reports this as an error, the
  // recent files just come back empty.
  reg.key(RegistryRoot::currentUser, under("CV 2024\\Recent File List")).failListing = true;
  EXPECT_TRUE(RecentJobFiles(reg, "2024").empty());
  EXPECT_EQ(reg.open, 0);
}

}  // namespace
}  // namespace kl::cv
