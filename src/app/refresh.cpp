/*
 * Reads the open job again and replaces what the App held about it. Both paths clear the old
 * result first and then either store a complete new one or leave a sentence in readErr_, so after
 * an early return no job from the last read is left to show. Everything that changes the App's
 * fields happens under mu_.
 */
#include "app/app.h"
#include "app/sentence.h"
#include "config/log.h"
#include "mozaik/drawings.h"

namespace kl::app {

using config::Log;

void App::Refresh(const Context& ctx) {
  if (Source == kMozaik) {
    refreshMozaik();
    return;
  }
  // Looking for installs touches none of the App's fields, so it is done before the lock and keeps
  // no one waiting.
  auto installs = ports_.cabinetVision.installs();

  std::lock_guard lock(mu_);
  install_.reset();
  report_.reset();
  readErr_.clear();
  if (!installs) {
    Log("find Cabinet Vision: {}", installs.error());
    readErr_ = sentence(installs.error());
    return;
  }
  if (installs->empty()) {
    readErr_ = "Cabinet Vision is not installed on this PC.";
    return;
  }
  // Only the first install listed is read. It stays set when the report fails, so the log and the
  // page can still tell which one it was.
  install_ = installs->front();

  auto report = ports_.cabinetVision.readReport(ctx, *install_);
  if (!report) {
    Log("read reports of Cabinet Vision {} ({}): {}", install_->Year, install_->LocalDBInstance, report.error());
    readErr_ = sentence(report.error());
    return;
  }
  auto rows = [&](const char* table) -> size_t {
    auto it = report->Tables.find(table);
    return it == report->Tables.end() ? 0 : it->second.size();
  };
  Log("read reports of Cabinet Vision {}: {} parts, {} cabinets", install_->Year, rows("Parts"), rows("Cabinets"));
  // A report without part rows counts as no job: report_ stays null, and emptyReports chooses the
  // sentence from what the report does hold.
  if (rows("Parts") == 0) {
    readErr_ = emptyReports(*report);
    return;
  }
  // The report is const and shared, so code that copied the pointer keeps a whole report when the
  // next refresh resets this one.
  report_ = std::make_shared<const cv::Report>(std::move(*report));
}

void App::refreshMozaik() {
  std::lock_guard lock(mu_);
  readErr_.clear();
  moz_.reset();
  mozJobs_.clear();

  auto install = mozaik::Find();
  if (!install) {
    Log("find Mozaik: {}", install.error());
    readErr_ = sentence(install.error());
    return;
  }
  moz_ = *install;
  auto jobs = moz_->Jobs();
  if (!jobs) {
    Log("list Mozaik jobs: {}", jobs.error());
    readErr_ = sentence(jobs.error());
    return;
  }
  std::string jobsDir = mozaik::JobsDir(*moz_);
  Log("found {} Mozaik jobs in {}", jobs->size(), jobsDir);
  if (jobs->empty()) {
    readErr_ =
        fmt::format("There are no jobs in {} yet. Save a job in Mozaik, then open Push to Kerfloom again.", jobsDir);
    return;
  }
  // Moved in before the lookup, since pickedJobLocked searches this list and points into it.
  mozJobs_ = std::move(*jobs);
  const mozaik::Job* picked = pickedJobLocked();
  if (picked == nullptr) {
    // Without this the list would outlive a failed pick, and a job picked later could be shown
    // with details that were never read for it.
    mozJobs_.clear();
    readErr_ = "Open a job in Mozaik, then press Push to Kerfloom in the upper right of Mozaik's window.";
    return;
  }
  mozOptimized_ = mozaik::Optimized(*picked);
  mozPictures_ = mozaik::Pictures(*picked);
  mozDrawings_ = mozaik::ExportedDrawings(*picked);
  Log("Mozaik job {}: optimized {}, {} room pictures", picked->Name, mozOptimized_, mozPictures_.size());
}

}  // namespace kl::app
