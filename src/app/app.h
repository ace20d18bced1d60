#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "app/cabinet_vision_source.h"
#include "app/job_source.h"
#include "app/push_progress.h"
#include "app/records.h"
#include "base/context.h"
#include "base/error.h"
#include "base/long_holds.h"
#include "config/config.h"
#include "sys/clock.h"
#include "sys/http.h"

namespace kl::sys {
class DataProtection;
class Http;
}  // namespace kl::sys

namespace kl::app {

// What the App reaches the platform through. They outlive the App.
struct Ports {
  sys::DataProtection& protection;
  sys::Http& http;  // used for every service call
  CabinetVisionReader cabinetVision;
  sys::HttpLimits limits = {};  // of every service call, and the whole of a push
};

// The one object of the window process: the program the job comes from, what was
// last read of it, and the operations the page asks for. Safe to call from several
// threads. Lock order: mu_ first, then the settings' own lock.
class App {
 public:
  // Loads the settings; their load error is returned unchanged. The job comes from
  // Cabinet Vision until SetSource says otherwise.
  static Result<std::unique_ptr<App>> New(Ports ports);

  App(std::unique_ptr<config::Config> cfg, Ports ports);

  // Set before the page server starts, only read afterwards.
  std::vector<std::string> JustInstalled;
  void SetSource(Source source);

  // Reads the open job again; failures end in the state's read error.
  void Refresh(const Context& ctx);
  void PickMozaik(std::string folder);
  // The state, after a look at the settings file when one is due.
  app::State State() const;
  // The state without touching the disk, unless a refresh or a save holds what it
  // reads or the settings file is due a look; nothing then, so that the caller can
  // build it with State where waiting holds up nobody.
  std::optional<app::State> StateNow() const;
  Result<> SetMozaikChoices(bool drawings, bool viewer, bool renders, std::string_view markup);
  Result<> Disconnect();
  std::string AppBase() const;

  // Connecting and choosing the service job. None of them holds mu_ during a
  // network call.
  Result<> Connect(const Context& ctx, std::string_view code);
  Result<> Unlink();
  Result<std::vector<Match>> Suggest(const Context& ctx);
  Result<std::vector<Match>> Search(const Context& ctx, std::string_view text);
  Result<api::Job> CreateJob(const Context& ctx, std::string_view name);

  // Sends the open job to the service job `jobID` and saves the link, within the
  // whole limit of the service calls.
  Result<Pushed> Push(const Context& ctx, const std::string& jobID);
  // Where the push under way stands; not running when there is none.
  Progress PushProgressNow() const { return progress_.now(); }

  config::Config& settings() { return *cfg_; }

 private:
  app::State stateLocked(const config::Settings& saved) const;
  Result<api::Client> client() const;
  // Looks the service job up; when it has gone, forgets the link under `key` if it
  // names that job.
  Result<api::Job> confirmJob(const api::Client& client, const Context& ctx, const std::string& jobID,
                              const std::string& key);
  Pushed linkPushed(const std::string& key, const api::Job& job, const api::PushResult& result);

  std::unique_ptr<config::Config> cfg_;
  Ports ports_;

  mutable std::mutex mu_;
  mutable LongHolds longHolds_;  // the operations that hold mu_ while they read the job or the settings
  std::mutex pushing_;           // held for the whole of a push; one at a time
  sys::SystemClock clock_;
  PushProgress progress_{clock_};
  std::unique_ptr<JobSource> source_;  // fixed before the page server starts; its state is under mu_
};

// The review address of an import: the service's web address, "/jobs/", the job
// id as a path segment, "?import=" and the import id as a query value.
std::string reviewURL(std::string_view appBase, std::string_view jobID, std::string_view importID);

}  // namespace kl::app
