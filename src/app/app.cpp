#include "app/app.h"

#include "app/sentence.h"
#include "base/text.h"
#include "base/version.h"

namespace kl::app {

Result<std::unique_ptr<App>> App::New(Ports ports) {
  auto cfg = config::Config::Load();
  if (!cfg) return fail(std::move(cfg.error()));
  return std::make_unique<App>(std::move(*cfg), std::move(ports));
}

App::App(std::unique_ptr<config::Config> cfg, Ports ports) : cfg_(std::move(cfg)), ports_(std::move(ports)) {}

void App::PickMozaik(std::string folder) {
  std::lock_guard lock(mu_);
  mozPick_ = std::move(folder);
}

app::State App::State() const {
  app::State s;
  config::Snapshot snap = cfg_->Snapshot();
  s.version = kVersion;
  s.connected = cfg_->Connected();
  s.account = snap.Account;
  s.source = Source;
  s.installed = JustInstalled;

  std::lock_guard lock(mu_);
  if (Source == kMozaik) {
    s.program = "Mozaik";
  } else if (install_) {
    s.program = "Cabinet Vision " + install_->Year;
  }
  s.read_error = readErr_;
  if (auto job = openJobLocked()) {
    s.link = cfg_->LinkFor(keyLocked(*job));
    s.job = std::move(job);
  }
  return s;
}

Result<> App::SetMozaikChoices(bool drawings, bool viewer, bool renders, std::string_view markup) {
  if (markup != "all" && markup != "main" && markup != "none") {
    return fail("Choose how much of the dimensioning the drawings keep.");
  }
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
