// The connection's key through Windows data protection itself.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/file.h"
#include "config/config.h"
#include "support/app_data.h"
#include "support/result.h"
#include "sys/win32/dpapi.h"

namespace kl::config {
namespace {

TEST(Dpapi, RoundTripAndDamagedBlobs) {
  win32::Dpapi dpapi;
  const std::string key = "kd_secret key ü";
  auto blob = dpapi.protect(key);
  ASSERT_OK(blob);
  EXPECT_EQ(blob->find(key), std::string::npos);
  EXPECT_EQ(dpapi.unprotect(*blob).value(), key);

  std::string damaged = *blob;
  // XOR with a nonzero mask always changes the byte, so this copy differs from the blob at the
  // same length. The blob itself stays intact for the truncation check below.
  damaged[damaged.size() / 2] ^= 0x55;
  EXPECT_FALSE(dpapi.unprotect(damaged));
  EXPECT_FALSE(dpapi.unprotect(blob->substr(0, blob->size() - 1)));
  EXPECT_ERROR(dpapi.unprotect(""), "empty");
}

TEST(Dpapi, TheSavedKeyComesBackOnlyFromAnIntactBlob) {
  test::ScopedAppData appData;
  // Config is built straight from a path here, not through Config::Load, so the test makes the
  // settings folder itself before Connect saves into it.
  std::filesystem::create_directories(appData.settings());
  win32::Dpapi dpapi;
  Config config(appData.settings() / "config.json");
  ASSERT_TRUE(config.Connect(dpapi, "https://api.test", "https://app.test", "t1", "the key", "Shop"));
  EXPECT_EQ(config.Key(dpapi).value(), "the key");
  std::string text = *readFile(config.path());
  EXPECT_EQ(text.find("the key"), std::string::npos);

  auto j = nlohmann::json::parse(text);
  std::string blob = *base64Decode(j["key_protected"].get<std::string>());
  // A single bit flips and the blob is encoded again, so the file is still valid JSON holding
  // valid base64. Load therefore succeeds, and the damage shows only when Key has the blob
  // unprotected.
  blob[blob.size() - 3] ^= 0x01;
  j["key_protected"] = base64Encode(blob);
  ASSERT_TRUE(writeFile(config.path(), j.dump(2)));
  auto loaded = Config::Load();
  ASSERT_OK(loaded);
  EXPECT_ERROR((*loaded)->Key(dpapi),
               "the saved connection belongs to a different Windows user or PC. Disconnect and connect again");
}

}  // namespace
}  // namespace kl::config
