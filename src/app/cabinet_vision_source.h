#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/job_source.h"
#include "cv/install.h"
#include "cv/job_file.h"
#include "cv/report.h"

namespace kl::app {

// How the App reads Cabinet Vision: the releases on this PC, the report of one, and
// the look at and the read of the job file that the report names, which may sit on a
// file server.
struct CabinetVisionReader {
  std::function<Result<std::vector<cv::Install>>()> installs;
  std::function<Result<cv::Report>(const Context&, const cv::Install&)> readReport;
  cv::JobFileLook lookAtJobFile = cv::jobFileExists;
  cv::JobFileRead readJobFile = cv::readJobFile;
  std::chrono::milliseconds lookLimit = cv::kJobFileLookLimit;
};

// The job open in Cabinet Vision, as the newest release last reported it.
class CabinetVisionSource final : public JobSource {
 public:
  explicit CabinetVisionSource(CabinetVisionReader reader) : reader_(std::move(reader)) {}

  Source kind() const override { return Source::cabinetVision; }
  // Cabinet Vision reports on whichever job is open in it.
  void pickLocked(std::string) override {}
  // The look at the job file comes after the read, without the App's lock.
  void refresh(const Context& ctx, std::mutex& appLock) override;
  std::string programLocked() const override;
  std::string readErrorLocked() const override { return readErr_; }
  std::optional<CVJob> openJobLocked(const config::MozaikOptions&) const override;
  std::string keyLocked(const CVJob& job) const override;
  Result<Outgoing> outgoingLocked() const override;

 private:
  CVJob jobLocked() const;

  CabinetVisionReader reader_;
  std::optional<cv::Install> install_;
  std::shared_ptr<const cv::Report> report_;  // a push keeps reading it after a refresh
  std::string readErr_;
  // What the look at the report's job file found; a file whose share did not answer,
  // or that is still to be looked at, is taken as there: its link stays the file's.
  bool jobFileAbsent_ = false;
};

// The link key of a Cabinet Vision job: "file:" and its job file, or "name:",
// name, "|" and number, all lower-cased.
std::string jobKey(const CVJob& job);

// The read error for a report without part rows.
std::string emptyReports(const cv::Report& report);

}  // namespace kl::app
