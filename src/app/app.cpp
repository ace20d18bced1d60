/*
 * Joins the saved settings with the job source in use and builds from both the state that the page
 * shows. What the source last read is guarded by mu_, and the settings are read inside that lock,
 * in that order. Long operations mark themselves in longHolds_, which lets StateNow give up where
 * State would wait.
 */
#include "app/app.h"

#include "app/mozaik_source.h"
#include "base/version.h"

namespace kl::app {

Result<std::unique_ptr<App>> App::New(Ports ports) {
  auto cfg = config::Config::Load();
  if (!cfg) return fail(std::move(cfg.error()));
  return std::make_unique<App>(std::move(*cfg), std::move(ports));
}

App::App(std::unique_ptr<config::Config> cfg, Ports ports) : cfg_(std::move(cfg)), ports_(std::move(ports)) {
  // Must come after both members are set, because SetSource reads ports_ and *cfg_.
  SetSource(Source::cabinetVision);
}

// The one place that knows every source.
void App::SetSource(Source source) {
  switch (source) {
    case Source::cabinetVision:
      source_ = std::make_unique<CabinetVisionSource>(ports_.cabinetVision);
      return;
    case Source::mozaik:
      source_ = std::make_unique<MozaikSource>(*cfg_);
      return;
  }
}

void App::Refresh(const Context& ctx) {
  // Marked before the source takes mu_, so that StateNow sees a long hold coming. The mutex is
  // passed unlocked: the source locks it itself and may release it during slow work.
  auto reading = longHolds_.mark();
  source_->refresh(ctx, mu_);
}

void App::PickMozaik(std::string folder) {
  std::lock_guard lock(mu_);
  source_->pickLocked(std::move(folder));
}

app::State App::State() const {
  // Before the App's lock: while the look waits on the disk, other states are answered.
  cfg_->LookForState(std::chrono::steady_clock::now());
  // The settings may be held by a save that waits for another process.
  auto reading = longHolds_.mark();
  std::lock_guard lock(mu_);
  app::State s;
  // The callback runs while mu_ is held, as stateLocked needs.
  cfg_->ReadAsIs([&](const config::Settings& saved) { s = stateLocked(saved); });
  return s;
}

std::optional<app::State> App::StateNow() const {
  std::unique_lock lock = longHolds_.lockUnlessLong(mu_);
  if (!lock.owns_lock()) return std::nullopt;
  std::optional<app::State> s;
  auto now = std::chrono::steady_clock::now();
  // When the settings can't be read at once, the callback's state is dropped and the caller gets
  // nothing.
  if (!cfg_->ReadNow(now, [&](const config::Settings& saved) { s = stateLocked(saved); })) return std::nullopt;
  return s;
}

// The caller holds mu_, since every source call below reads what a refresh may replace.
app::State App::stateLocked(const config::Settings& saved) const {
  app::State s;
  s.version = kVersion;
  s.connected = config::isConnected(saved);
  s.account = saved.Account;
  s.source = sourceName(source_->kind());
  s.installed = JustInstalled;
  s.program = source_->programLocked();
  s.read_error = source_->readErrorLocked();
  if (auto job = source_->openJobLocked(saved.Mozaik)) {
    // The key is taken from the job before the next statement moves it into the state.
    if (auto link = saved.Links.find(source_->keyLocked(*job)); link != saved.Links.end()) s.link = link->second;
    s.job = std::move(job);
  }
  return s;
}

Result<> App::SetMozaikChoices(bool drawings, bool viewer, bool renders, std::string_view markup) {
  if (markup != "all" && markup != "main" && markup != "none") {
    return fail("Choose how much of the dimensioning the drawings keep.");
  }
  // Saved as what to leave out, so the page's flags are turned round and "all" becomes an empty
  // Markup. For example, drawings true, viewer false, renders true and "main" give NoDrawings
  // false, NoViewer true, NoRenders false and Markup "main".
  config::MozaikOptions options{
      .NoDrawings = !drawings,
      .NoViewer = !viewer,
      .NoRenders = !renders,
      .Markup = markup == "all" ? std::string() : std::string(markup),
  };
  return cfg_->SetMozaikChoices(options);
}

Result<> App::Disconnect() { return cfg_->Disconnect(); }

std::string App::AppBase() const { return cfg_->Snapshot().AppBase; }

}  // namespace kl::app
