#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "app/records.h"
#include "base/context.h"
#include "base/error.h"
#include "config/config.h"
#include "cv/install.h"
#include "cv/report.h"
#include "mozaik/drawings.h"
#include "mozaik/install.h"
#include "mozaik/pictures.h"

namespace kl::sys {
class DataProtection;
class Http;
}  // namespace kl::sys

namespace kl::app {

inline constexpr std::string_view kCabinetVision = "cabinet-vision";
inline constexpr std::string_view kMozaik = "mozaik";

// The most pictures one push carries, and the most bytes of a job file or archive.
inline constexpr int kMostPictures = 40;
inline constexpr std::int64_t kMostJobBytes = 40 * 1024 * 1024;

// How the App reads Cabinet Vision: the releases on this PC, and the report of one.
struct CabinetVisionReader {
  std::function<Result<std::vector<cv::Install>>()> installs;
  std::function<Result<cv::Report>(const Context&, const cv::Install&)> readReport;
};

// What the App reaches the platform through. They outlive the App.
struct Ports {
  sys::DataProtection& protection;
  sys::Http& http;  // used for every service call, with its own 180-second limit
  CabinetVisionReader cabinetVision;
};

// The one object of the window process: which program the job comes from, what
// was last read of it, and the operations the page asks for. Safe to call from
// several threads. Lock order: mu_ first, then the settings' own lock.
class App {
 public:
  // Loads the settings; their load error is returned unchanged.
  static Result<std::unique_ptr<App>> New(Ports ports);

  App(std::unique_ptr<config::Config> cfg, Ports ports);

  // Set before the page server starts, only read afterwards.
  std::vector<std::string> JustInstalled;
  std::string Source{kCabinetVision};

  // Reads the open job again; failures end in the state's read error.
  void Refresh(const Context& ctx);
  void PickMozaik(std::string folder);
  app::State State() const;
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

  // Sends the open job to the service job `jobID` and saves the link.
  Result<Pushed> Push(const Context& ctx, const std::string& jobID);

  config::Config& settings() { return *cfg_; }

 private:
  Result<api::Client> client() const;
  // Looks the service job up; when it has gone, forgets the link under `key`.
  Result<api::Job> confirmJob(const api::Client& client, const Context& ctx, const std::string& jobID,
                              const std::string& key);
  Result<Pushed> pushCabinetVision(const Context& ctx, const std::string& jobID);
  Result<Pushed> pushMozaik(const Context& ctx, const std::string& jobID);
  Result<Pushed> linkPushed(const std::string& key, const api::Job& job, const api::PushResult& result);

  void refreshMozaik();
  // The picked Mozaik job: the first of mozJobs_ whose folder is mozPick_.
  const mozaik::Job* pickedJobLocked() const;
  std::optional<CVJob> openJobLocked() const;
  CVJob jobLocked() const;
  std::string keyLocked(const CVJob& job) const;

  std::unique_ptr<config::Config> cfg_;
  Ports ports_;

  mutable std::mutex mu_;
  std::optional<cv::Install> install_;
  std::shared_ptr<const cv::Report> report_;  // a push keeps reading it after a refresh
  std::string readErr_;
  std::optional<mozaik::Install> moz_;
  std::vector<mozaik::Job> mozJobs_;
  std::string mozPick_;
  bool mozOptimized_ = false;
  std::vector<mozaik::Picture> mozPictures_;
  mozaik::Drawings mozDrawings_;
};

// The link key of a Cabinet Vision job: "file:" and its job file, or "name:",
// name, "|" and number, all lower-cased.
std::string jobKey(const CVJob& job);

// The read error for a report without part rows.
std::string emptyReports(const cv::Report& report);

// The review address of an import: the service's web address, "/jobs/", the job
// id as a path segment, "?import=" and the import id as a query value.
std::string reviewURL(std::string_view appBase, std::string_view jobID, std::string_view importID);

// The pictures a push sends: in order, without the sources turned off, at most 40.
std::vector<mozaik::Picture> selectPictures(const std::vector<mozaik::Picture>& pictures,
                                            const config::MozaikOptions& options);

}  // namespace kl::app
