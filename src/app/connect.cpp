#include "app/app.h"
#include "base/text.h"
#include "config/code.h"

namespace kl::app {
namespace {

// The service client for one action: the API base without trailing "/".
api::Client makeClient(std::string_view base, std::string tenant, std::string key, sys::Http& http,
                       const sys::HttpLimits& limits) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return api::Client{std::string(base), std::move(tenant), std::move(key), http, limits, {}, {}};
}

// Connect refuses a key that lacks one of these.
constexpr const char* kRequiredScopes[] = {"imports:write", "jobs:read", "jobs:write", "meta:read"};
constexpr int kSuggestions = 5;
constexpr int kSearchResults = 12;

bool wordByte(char c) { return isAsciiDigit(c) || isAsciiAlpha(c) || c == '_'; }

// The job numbers standing as words of their own: J1234, j-0456, J-12 (a J, an
// optional dash and two digits or more, with no letter, digit or underscore on
// either side). Scanned by hand: a pattern engine recurses once per digit, so a
// long run of digits in a job's name would overflow the stack.
std::vector<std::string_view> jobNumbers(std::string_view text) {
  std::vector<std::string_view> found;
  for (size_t i = 0; i < text.size(); ++i) {
    // The byte before the J decides as well: "AJ1234" and "_J12" are passed over, "(J12" is not.
    if ((text[i] != 'J' && text[i] != 'j') || (i > 0 && wordByte(text[i - 1]))) continue;
    size_t first = i + 1 < text.size() && text[i + 1] == '-' ? i + 2 : i + 1;
    size_t end = first;
    while (end < text.size() && isAsciiDigit(text[end])) ++end;
    // "J1" has too few digits and "J12b" runs on into a word. Both are dropped, and the scan goes
    // on from the byte after the J.
    if (end - first < 2 || (end < text.size() && wordByte(text[end]))) continue;
    found.push_back(text.substr(i, end - i));
    // Stands on the last digit, since the loop's own step moves past it. For "J-0456" at 0 the
    // digits run from 2 to 6, so i becomes 5.
    i = end - 1;
  }
  return found;
}

// A job number as references are compared: the service writes "J-1234" where a job
// says "J1234" or "j-1234".
std::string withoutHyphens(std::string_view reference) {
  std::string out(reference);
  std::erase(out, '-');
  return out;
}

}  // namespace

Result<api::Client> App::client() const {
  auto key = cfg_->Key(ports_.protection);
  if (!key) return fail(std::move(key.error()));
  config::Snapshot snap = cfg_->Snapshot();
  return makeClient(snap.APIBase, snap.TenantID, std::move(*key), ports_.http, ports_.limits);
}

Result<> App::Connect(const Context& ctx, std::string_view text) {
  auto code = config::ParseCode(text);
  if (!code) return fail(std::move(code.error()));
  api::Client c = makeClient(code->APIBase, code->TenantID, code->Key, ports_.http, ports_.limits);
  auto account = c.Account(ctx);
  if (!account) return fail(std::move(account.error()));

  std::vector<std::string> missing;
  for (const char* scope : kRequiredScopes) {
    if (std::ranges::find(account->Scopes, scope) == account->Scopes.end()) missing.emplace_back(scope);
  }
  if (!missing.empty()) {
    return fail(
        "this connection code's key is missing {}. In Kerfloom open Settings, Cabinet Vision, and create a new "
        "connection code",
        fmt::join(missing, ", "));
  }
  std::string name = account->Name.empty() ? "Kerfloom" : account->Name;
  return cfg_->Connect(ports_.protection, code->APIBase, code->AppBase, code->TenantID, code->Key, name);
}

Result<> App::Unlink() {
  // Marked before locking because the settings are saved with mu_ held; StateNow then does not
  // wait for the disk.
  auto saving = longHolds_.mark();
  std::lock_guard lock(mu_);
  auto job = source_->openJobLocked(cfg_->MozaikChoices());
  // With no job open there is no key to forget, and that counts as success.
  if (!job) return {};
  return cfg_->Unlink(source_->keyLocked(*job));
}

Result<std::vector<Match>> App::Suggest(const Context& ctx) {
  // Before the App's lock, which states take at once: the look at the settings may wait on the disk.
  config::MozaikOptions choices = cfg_->MozaikChoices();
  std::optional<CVJob> job;
  {
    std::lock_guard lock(mu_);
    job = source_->openJobLocked(choices);
  }
  if (!job) return std::vector<Match>{};
  auto c = client();
  if (!c) return fail(std::move(c.error()));

  std::vector<Match> taken;
  std::vector<std::string> ids;
  auto seen = [&](const std::string& id) { return std::ranges::find(ids, id) != ids.end(); };

  std::string text = job->number + " " + job->name;
  for (std::string_view number : jobNumbers(text)) {
    std::string query = toUpper(withoutHyphens(number));
    auto jobs = c->SearchJobs(ctx, query, kSuggestions);
    if (!jobs) return fail(std::move(jobs.error()));
    for (api::Job& found : *jobs) {
      if (seen(found.ID) || !equalFold(withoutHyphens(found.Reference), query)) continue;
      ids.push_back(found.ID);
      taken.push_back({std::move(found), "number"});
    }
  }

  std::string_view name = trimSpace(job->name);
  if (name.size() >= 3 && !equalFold(name, "Default")) {
    auto jobs = c->SearchJobs(ctx, name, kSuggestions);
    if (!jobs) return fail(std::move(jobs.error()));
    for (api::Job& found : *jobs) {
      if (seen(found.ID)) continue;
      ids.push_back(found.ID);
      taken.push_back({std::move(found), "name"});
    }
  }
  return taken;
}

Result<std::vector<Match>> App::Search(const Context& ctx, std::string_view text) {
  auto c = client();
  if (!c) return fail(std::move(c.error()));
  auto jobs = c->SearchJobs(ctx, text, kSearchResults);
  if (!jobs) return fail(std::move(jobs.error()));
  std::vector<Match> matches;
  // The empty reason marks a job the user searched for, where Suggest gives "number" or "name".
  for (api::Job& found : *jobs) matches.push_back({std::move(found), ""});
  return matches;
}

Result<api::Job> App::CreateJob(const Context& ctx, std::string_view name) {
  std::string_view trimmed = trimSpace(name);
  // Checked after trimming, so a name of spaces is refused before any call is made.
  if (trimmed.empty()) return fail("Type a name for the new job.");
  auto c = client();
  if (!c) return fail(std::move(c.error()));
  return c->CreateJob(ctx, trimmed);
}

}  // namespace kl::app
