#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/time.h"

namespace kl::sys {
class DataProtection;
}

namespace kl::config {

// Ties a local job to the service job it was last pushed to.
struct Link {
  std::string JobID;
  std::string Reference;
  std::string Name;
  Time PushedAt;

  bool operator==(const Link&) const = default;
};

// The Mozaik export choices, each stored as the negation of what the page shows.
struct MozaikOptions {
  bool NoDrawings = false;
  bool NoViewer = false;
  bool NoRenders = false;
  std::string Markup;  // empty for "all"; else "main" or "none"

  bool operator==(const MozaikOptions&) const = default;
};

// The connection as the page may see it: never the key.
struct Snapshot {
  std::string APIBase;
  std::string AppBase;
  std::string TenantID;
  std::string Account;
};

// The settings folder, Kerfloom\Push under the user's roaming application data,
// made when missing.
Result<std::filesystem::path> Dir();

// The saved settings of this Windows user. One instance per process, made by Load
// and shared by reference; every operation takes the one lock.
class Config {
 public:
  static Result<std::unique_ptr<Config>> Load();

  // A fresh record that saves to `path`; what Load gives when there is no file.
  explicit Config(std::filesystem::path path);

  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  std::optional<Link> LinkFor(const std::string& key) const;
  Result<> SetLink(const std::string& key, const Link& link);
  Result<> Unlink(const std::string& key);

  MozaikOptions MozaikChoices() const;
  Result<> SetMozaikChoices(const MozaikOptions& options);

  config::Snapshot Snapshot() const;

  // The connection (connection.cpp).
  Result<> Connect(sys::DataProtection& protection, const std::string& apiBase, const std::string& appBase,
                   const std::string& tenantID, const std::string& key, const std::string& account);
  Result<> Disconnect();
  bool Connected() const;
  Result<std::string> Key(sys::DataProtection& protection) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  Result<> decode(std::string_view text);
  std::string encodeLocked() const;
  Result<> saveLocked();

  mutable std::mutex mu_;
  std::filesystem::path path_;
  std::string APIBase_;
  std::string AppBase_;
  std::string TenantID_;
  std::string KeyProtected_;
  std::string Account_;
  std::map<std::string, Link> Links_;
  MozaikOptions Mozaik_;
};

}  // namespace kl::config
