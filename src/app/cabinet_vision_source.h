#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/job_source.h"
#include "cv/install.h"
#include "cv/report.h"

namespace kl::app {

// How the App reads Cabinet Vision: the releases on this PC, and the report of one.
struct CabinetVisionReader {
  std::function<Result<std::vector<cv::Install>>()> installs;
  std::function<Result<cv::Report>(const Context&, const cv::Install&)> readReport;
};

// The job open in Cabinet Vision, as the newest release last reported it.
class CabinetVisionSource final : public JobSource {
 public:
  explicit CabinetVisionSource(CabinetVisionReader reader) : reader_(std::move(reader)) {}

  Source kind() const override { return Source::cabinetVision; }
  // Cabinet Vision reports on whichever job is open in it.
  void pickLocked(std::string) override {}
  void refresh(const Context& ctx, std::mutex& appLock) override;
  std::string programLocked() const override;
  std::string readErrorLocked() const override { return readErr_; }
  std::optional<CVJob> openJobLocked(const config::MozaikOptions&) const override;
  // The job file's check, while there is a report.
  bool showLooksAtFilesLocked() const override { return report_ != nullptr; }
  std::string keyLocked(const CVJob& job) const override;
  Result<Outgoing> outgoingLocked() const override;

 private:
  CVJob jobLocked() const;

  CabinetVisionReader reader_;
  std::optional<cv::Install> install_;
  std::shared_ptr<const cv::Report> report_;  // a push keeps reading it after a refresh
  std::string readErr_;
};

// The link key of a Cabinet Vision job: "file:" and its job file, or "name:",
// name, "|" and number, all lower-cased.
std::string jobKey(const CVJob& job);

// The read error for a report without part rows.
std::string emptyReports(const cv::Report& report);

}  // namespace kl::app
