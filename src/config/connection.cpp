#include "base/base64.h"
#include "config/config.h"
#include "sys/protect.h"

namespace kl::config {

Result<> Config::Connect(sys::DataProtection& protection, const std::string& apiBase, const std::string& appBase,
                         const std::string& tenantID, const std::string& key, const std::string& account) {
  // Windows may be slow to protect; the lock is not held meanwhile.
  auto blob = protection.protect(key);
  if (!blob) return fail(wrap(blob.error(), "Windows could not protect the key for saving"));
  std::lock_guard lock(mu_);
  if (tenantID != TenantID_) Links_.clear();
  APIBase_ = apiBase;
  AppBase_ = appBase;
  TenantID_ = tenantID;
  KeyProtected_ = base64Encode(*blob);
  Account_ = account;
  return saveLocked();
}

Result<> Config::Disconnect() {
  std::lock_guard lock(mu_);
  APIBase_.clear();
  AppBase_.clear();
  TenantID_.clear();
  KeyProtected_.clear();
  Account_.clear();
  Links_.clear();
  return saveLocked();
}

bool Config::Connected() const {
  std::lock_guard lock(mu_);
  return !KeyProtected_.empty() && !TenantID_.empty() && !APIBase_.empty();
}

Result<std::string> Config::Key(sys::DataProtection& protection) const {
  std::string stored;
  {
    std::lock_guard lock(mu_);
    stored = KeyProtected_;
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
