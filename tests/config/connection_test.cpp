/*
 * Checks how a connection is saved, replaced, forgotten and read back, and what remains when a
 * step fails. Each test gets its own Config over config.json in a scoped data folder, with a fake
 * clock and a fake key protection. Tests connect first, then change the connection, the file or
 * the protection, and compare what the Config reports with the JSON on disk. The two can differ
 * after a failed save, which one test provokes on purpose.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/file.h"
#include "config/config.h"
#include "other_holder.h"
#include "support/app_data.h"
#include "support/result.h"
#include "support/sys/fake_clock.h"
#include "support/sys/fake_protection.h"

namespace kl::config {
namespace {

// The Config is given the address of clock_, so clock_ has to be declared before config_ to
// outlive it. The protection is handed over with each call instead, which lets a test read the key
// with another one.
class Connection : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(appData_.settings());
    config_ = std::make_unique<Config>(appData_.settings() / "config.json", &clock_);
  }

  // Reads the file anew on each call, so it shows what reached the disk and not what config_ holds
  // in memory. The file must exist and contain valid JSON.
  nlohmann::json saved() const { return nlohmann::json::parse(*readFile(config_->path())); }

  // Addresses and account stay fixed, so two connections differ only in tenant and key.
  Result<> connect(std::string_view tenant, std::string_view key = "the key") {
    return config_->Connect(protection_, "https://api.test", "https://app.test", std::string(tenant), std::string(key),
                            "Shop");
  }

  test::ScopedAppData appData_;
  test::FakeClock clock_;  // the waits for the folder's lock pass at once
  std::unique_ptr<Config> config_;
  test::FakeProtection protection_;
};

TEST_F(Connection, StoresOnlyTheProtectedKey) {
  ASSERT_FALSE(config_->Connected());
  ASSERT_TRUE(connect("t1", "k with spaces"));
  EXPECT_TRUE(config_->Connected());
  EXPECT_EQ(config_->Key(protection_).value(), "k with spaces");

  auto j = saved();
  EXPECT_EQ(j["api_base"], "https://api.test");
  EXPECT_EQ(j["app_base"], "https://app.test");
  EXPECT_EQ(j["tenant_id"], "t1");
  EXPECT_EQ(j["account"], "Shop");
  // The fake protection gives the same bytes for the same key, so protecting it again yields the
  // value to compare with.
  EXPECT_EQ(base64Decode(j["key_protected"].get<std::string>()), *protection_.protect("k with spaces"));
  // Searches the raw text, so the plain key would be noticed under any field name.
  EXPECT_EQ(readFile(config_->path())->find("k with spaces"), std::string::npos);
}

TEST_F(Connection, KeepsLinksForTheSameTenantOnly) {
  const Link link{"j1", "J-1", "Kitchen", Time{}};
  MozaikOptions choices{true, false, true, "main"};
  ASSERT_TRUE(connect("t1"));
  ASSERT_TRUE(config_->SetLink("mozaik:c:\\jobs\\a", link));
  ASSERT_TRUE(config_->SetMozaikChoices(choices));

  // The tenant decides, not the key: a new key for t1 keeps the link.
  ASSERT_TRUE(connect("t1", "another key"));
  EXPECT_EQ(config_->LinkFor("mozaik:c:\\jobs\\a"), link);

  // Another tenant drops the links, but the choices belong to no tenant and stay.
  ASSERT_TRUE(connect("t2"));
  EXPECT_FALSE(config_->LinkFor("mozaik:c:\\jobs\\a").has_value());
  EXPECT_EQ(saved()["links"], nlohmann::json::object());
  EXPECT_EQ(config_->MozaikChoices(), choices);
}

TEST_F(Connection, ARefusedProtectionChangesNothing) {
  ASSERT_TRUE(connect("t1"));
  // Protecting the key has to come before any change. File and memory must both still name t1
  // afterwards, or a later save could write out half of the refused connection.
  protection_.failProtect = true;
  auto r = connect("t2");
  ASSERT_ERROR(r, "Windows could not protect the key for saving: Access is denied");
  EXPECT_EQ(saved()["tenant_id"], "t1");
  EXPECT_EQ(config_->Snapshot().TenantID, "t1");
}

TEST_F(Connection, DisconnectForgetsTheConnectionAndTheLinks) {
  ASSERT_TRUE(connect("t1"));
  ASSERT_TRUE(config_->SetLink("k", Link{"j1", "J-1", "Kitchen", Time{}}));
  ASSERT_TRUE(config_->SetMozaikChoices({false, true, false, ""}));
  ASSERT_TRUE(config_->Disconnect());

  EXPECT_FALSE(config_->Connected());
  EXPECT_ERROR(config_->Key(protection_), "this PC is not connected to Kerfloom yet");
  auto j = saved();
  // The fields stay in the file as empty texts; a missing one would read as null and fail here.
  for (const char* field : {"api_base", "app_base", "tenant_id", "key_protected", "account"}) {
    EXPECT_EQ(j[field], "") << field;
  }
  EXPECT_EQ(j["links"], nlohmann::json::object());
  // Only choices that differ from their empty value are written, so of the four just no_viewer
  // appears. It also shows that the choices survive a disconnect.
  EXPECT_EQ(j["mozaik"], (nlohmann::json{{"no_viewer", true}}));
}

// A Disconnect whose save fails before it could write still forgets the connection,
// and the next save that succeeds writes that too.
TEST_F(Connection, ADisconnectWhoseSaveFailsStillForgetsTheConnection) {
  const std::filesystem::path path = config_->path();
  const std::string file = pathToUtf8(path);
  // Stands outside the cases because the lock has to be held from spoil until after Disconnect;
  // the reset in the loop lets it go.
  std::optional<OtherHolder> other;
  struct Case {
    const char* name;
    std::function<void()> spoil;
    test::MessagePart error;
  } cases[] = {
#ifndef _WIN32  // Windows waits for its mutex in the kernel, not on the clock
      {"the folder's lock kept past the wait",
       [&] {
         other.emplace(path.parent_path());
         ASSERT_TRUE(other->taken());
       },
       test::endsWith(": another Push to Kerfloom kept the settings busy. Try again")},
#endif
      {"a file that can't be read",
       [&] {
         std::filesystem::remove(path);
         std::filesystem::create_directories(path);
       },
       test::contains(": could not read the saved connection at " + file + ": ")},
      {"a damaged file", [&] { ASSERT_TRUE(writeFile(path, "[1, 2]")); },
       test::contains(": the saved connection at " + file + " is damaged. Delete that file and connect again: ")},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Connecting again in each round starts it from a connected state, since the round before
    // ended disconnected.
    ASSERT_OK(connect("t1"));
    // Keeps the file as it was while connected. Put back later, it makes the disk say connected
    // while memory says the opposite.
    const std::string connected = readFile(path).value();
    c.spoil();
    auto disconnected = config_->Disconnect();
    // The opening of the message is the same for each case; the next check looks for the cause
    // that belongs to this one.
    ASSERT_ERROR(disconnected, test::startsWith("could not save the connection to " + file + ": "));
    EXPECT_ERROR(disconnected, c.error);
    EXPECT_FALSE(config_->Connected());
    EXPECT_ERROR(config_->Key(protection_), "this PC is not connected to Kerfloom yet");

    // The lock goes first, or the save below would run into it as well. remove_all is needed
    // because one case has put a directory in the file's place.
    other.reset();
    std::filesystem::remove_all(path);
    ASSERT_TRUE(writeFile(path, connected));
    // Saves something unrelated. The restored file still holds the key, so an empty key_protected
    // afterwards shows that the pending disconnect was written and the old connection was not
    // taken back from disk.
    ASSERT_OK(config_->SetMozaikChoices({.NoRenders = true}));
    EXPECT_FALSE(config_->Connected());
    EXPECT_EQ(saved()["key_protected"], "");
    EXPECT_EQ(saved()["mozaik"], (nlohmann::json{{"no_renders", true}}));
  }
}

TEST_F(Connection, KeyTellsWhyTheSavedKeyIsUnusable) {
  ASSERT_TRUE(connect("t1"));

  // The same file under another Windows user.
  test::FakeProtection bob("bob");
  auto r = config_->Key(bob);
  ASSERT_ERROR(r, "the saved connection belongs to a different Windows user or PC. Disconnect and connect again");
  // Connected() tells that a connection is saved, not that its key can be opened, so a failed
  // Key() must not change it.
  EXPECT_TRUE(config_->Connected());

  struct Case {
    const char* stored;
    const char* error;
  };
  // YWJj is well-formed Base64, so it decodes and it is the protection that refuses it. With a
  // stray = behind the full group of four it no longer decodes and counts as damaged.
  const Case cases[] = {
      {"not base64!", "the saved connection is damaged. Disconnect and connect again"},
      {"YWJj=", "the saved connection is damaged. Disconnect and connect again"},
      {"YWJj", "the saved connection belongs to a different Windows user or PC. Disconnect and connect again"},
  };
  for (const Case& c : cases) {
    auto j = saved();
    j["key_protected"] = c.stored;
    ASSERT_TRUE(writeFile(config_->path(), j.dump(2)));
    // A fresh Config has to take the edited key from disk. Load is given no path and finds the
    // file through the scoped data folder. Loading succeeds even with a damaged key; the error
    // comes only when the key is asked for.
    auto loaded = Config::Load();
    ASSERT_OK(loaded);
    EXPECT_TRUE((*loaded)->Connected());
    auto key = (*loaded)->Key(protection_);
    ASSERT_ERROR(key, c.error) << c.stored;
  }
}

}  // namespace
}  // namespace kl::config
