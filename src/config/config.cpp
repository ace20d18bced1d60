#include "config/config.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/file.h"
#include "base/system_error.h"
#include "base/text.h"

namespace kl::config {
namespace {

using Json = nlohmann::ordered_json;

// Reads the member `key` of `object` into `out` when it is there and not null;
// a member of another type is an error.
template <class T>
Result<> member(const Json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  try {
    out = it->get<T>();
  } catch (const Json::exception& e) {
    return fail("{}: {}", key, e.what());
  }
  return {};
}

Result<> decodeLink(const Json& j, Link& link) {
  if (j.is_null()) return {};  // an empty link, as the file's writer meant
  if (!j.is_object()) return fail("a link is not an object");
  std::string pushedAt;
  for (auto r : {member(j, "job_id", link.JobID), member(j, "reference", link.Reference), member(j, "name", link.Name),
                 member(j, "pushed_at", pushedAt)}) {
    if (!r) return r;
  }
  if (!pushedAt.empty()) {
    auto t = parseRFC3339(pushedAt);
    if (!t) return fail("pushed_at: {} is not a time", quote(pushedAt));
    link.PushedAt = *t;
  }
  return {};
}

Result<> decodeMozaik(const Json& j, MozaikOptions& options) {
  if (j.is_null()) return {};
  if (!j.is_object()) return fail("mozaik is not an object");
  for (auto r : {member(j, "no_drawings", options.NoDrawings), member(j, "no_viewer", options.NoViewer),
                 member(j, "no_renders", options.NoRenders), member(j, "markup", options.Markup)}) {
    if (!r) return r;
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> Dir() {
  std::string appData = getEnv("APPDATA");
  if (appData.empty()) {
    return fail(
        "Windows did not say where this user's application data lives (APPDATA is empty), so the connection cannot be "
        "saved. Sign out of Windows and back in, then try again");
  }
  std::filesystem::path dir = pathFromUtf8(appData) / "Kerfloom" / "Push";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return fail(wrap(Error(ec.message()).withPayload(ec), "could not make the folder {} to save the connection in",
                     pathToUtf8(dir)));
  }
#ifndef _WIN32
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
#endif
  return dir;
}

Config::Config(std::filesystem::path path) : path_(std::move(path)) {}

Result<std::unique_ptr<Config>> Config::Load() {
  auto dir = Dir();
  if (!dir) return fail(dir.error());
  auto config = std::make_unique<Config>(*dir / "config.json");
  auto text = readFile(config->path_);
  if (!text) {
    if (isNotFound(text.error())) return config;
    return fail(wrap(text.error(), "could not read the saved connection at {}", pathToUtf8(config->path_)));
  }
  if (auto r = config->decode(*text); !r) {
    return fail(wrap(r.error(), "the saved connection at {} is damaged. Delete that file and connect again",
                     pathToUtf8(config->path_)));
  }
  return config;
}

Result<> Config::decode(std::string_view text) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return fail("the file is not JSON");
  if (j.is_null()) return {};
  if (!j.is_object()) return fail("the file does not hold a JSON object");
  for (auto r : {member(j, "api_base", APIBase_), member(j, "app_base", AppBase_), member(j, "tenant_id", TenantID_),
                 member(j, "key_protected", KeyProtected_), member(j, "account", Account_)}) {
    if (!r) return r;
  }
  if (auto links = j.find("links"); links != j.end() && !links->is_null()) {
    if (!links->is_object()) return fail("links is not an object");
    for (const auto& [key, value] : links->items()) {
      Link link;
      if (auto r = decodeLink(value, link); !r) return fail(wrap(r.error(), "link {}", quote(key)));
      Links_[key] = std::move(link);
    }
  }
  if (auto mozaik = j.find("mozaik"); mozaik != j.end()) return decodeMozaik(*mozaik, Mozaik_);
  return {};
}

std::string Config::encodeLocked() const {
  Json links = Json::object();
  for (const auto& [key, link] : Links_) {
    links[key] = Json{{"job_id", link.JobID},
                      {"reference", link.Reference},
                      {"name", link.Name},
                      {"pushed_at", formatRFC3339Nano(link.PushedAt)}};
  }
  Json mozaik = Json::object();
  if (Mozaik_.NoDrawings) mozaik["no_drawings"] = true;
  if (Mozaik_.NoViewer) mozaik["no_viewer"] = true;
  if (Mozaik_.NoRenders) mozaik["no_renders"] = true;
  if (!Mozaik_.Markup.empty()) mozaik["markup"] = Mozaik_.Markup;
  Json j{{"api_base", APIBase_},           {"app_base", AppBase_}, {"tenant_id", TenantID_},
         {"key_protected", KeyProtected_}, {"account", Account_},  {"links", std::move(links)},
         {"mozaik", std::move(mozaik)}};
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<> Config::saveLocked() {
  std::string text = encodeLocked();
  std::filesystem::path tmp = path_;
  tmp += ".tmp";
  if (auto r = writeFileDurably(tmp, text); !r) {
    return fail(wrap(r.error(), "could not save the connection to {}", pathToUtf8(path_)));
  }
  return replaceFile(tmp, path_);
}

std::optional<Link> Config::LinkFor(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = Links_.find(key);
  if (it == Links_.end()) return std::nullopt;
  return it->second;
}

Result<> Config::SetLink(const std::string& key, const Link& link) {
  std::lock_guard lock(mu_);
  Links_[key] = link;
  return saveLocked();
}

Result<> Config::Unlink(const std::string& key) {
  std::lock_guard lock(mu_);
  Links_.erase(key);
  return saveLocked();
}

MozaikOptions Config::MozaikChoices() const {
  std::lock_guard lock(mu_);
  return Mozaik_;
}

Result<> Config::SetMozaikChoices(const MozaikOptions& options) {
  std::lock_guard lock(mu_);
  Mozaik_ = options;
  return saveLocked();
}

config::Snapshot Config::Snapshot() const {
  std::lock_guard lock(mu_);
  return {APIBase_, AppBase_, TenantID_, Account_};
}

}  // namespace kl::config
