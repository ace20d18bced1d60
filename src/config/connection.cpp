/*
 * Stores, clears and reads back the connection part of the settings. Connect and Disconnect hand
 * an edit to change(), which applies it to the file's current settings and saves; Connected and
 * Key first catch up with the file. The key is kept only as base64 of its protected form.
 */
#include "base/base64.h"
#include "config/config.h"
#include "sys/protect.h"

namespace kl::config {

Result<> Config::Connect(sys::DataProtection& protection, const std::string& apiBase, const std::string& appBase,
                         const std::string& tenantID, const std::string& key, const std::string& account) {
  // Windows may be slow to protect; the lock is not held meanwhile.
  auto blob = protection.protect(key);
  if (!blob) return fail(wrap(blob.error(), "Windows could not protect the key for saving"));
  return change("the connection",
                [apiBase, appBase, tenantID, account, protectedKey = base64Encode(*blob)](Settings& s) {
                  // Must run before TenantID is overwritten below: connecting again to the same
                  // tenant keeps the links, another tenant drops them.
                  if (tenantID != s.TenantID) s.Links.clear();
                  s.APIBase = apiBase;
                  s.AppBase = appBase;
                  s.TenantID = tenantID;
                  s.KeyProtected = protectedKey;
                  s.Account = account;
                });
}

Result<> Config::Disconnect() {
  // Mozaik is left alone, so the export choices outlast the connection.
  return change("the connection", [](Settings& s) {
    s.APIBase.clear();
    s.AppBase.clear();
    s.TenantID.clear();
    s.KeyProtected.clear();
    s.Account.clear();
    s.Links.clear();
  });
}

// AppBase and Account may be empty without the connection counting as incomplete.
bool isConnected(const Settings& s) { return !s.KeyProtected.empty() && !s.TenantID.empty() && !s.APIBase.empty(); }

bool Config::Connected() const {
  auto lock = lockCaughtUp();
  return isConnected(settings_);
}

Result<std::string> Config::Key(sys::DataProtection& protection) const {
  std::string stored;
  {
    // The lock covers just the copy, so decoding and unprotecting hold up no other caller.
    auto lock = lockCaughtUp();
    stored = settings_.KeyProtected;
  }
  if (stored.empty()) return fail("this PC is not connected to Kerfloom yet");
  auto blob = base64Decode(stored);
  if (!blob) return fail("the saved connection is damaged. Disconnect and connect again");
  auto key = protection.unprotect(*blob);
  if (!key) {
    return fail(Error("the saved connection belongs to a different Windows user or PC. Disconnect and connect again",
                      key.error()));
  }
  return std::move(*key);
}

}  // namespace kl::config
