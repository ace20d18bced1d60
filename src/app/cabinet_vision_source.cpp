#include "app/cabinet_vision_source.h"

#include <tuple>

#include "app/sentence.h"
#include "base/base64.h"
#include "base/text.h"
#include "config/log.h"

namespace kl::app {
namespace {

using config::Log;

// The "Job Info" table when it has a row; only its first row counts.
const cv::Table* jobInfo(const cv::Report& report) {
  auto it = report.Tables.find("Job Info");
  if (it == report.Tables.end() || it->second.empty()) return nullptr;
  return &it->second;
}

// A "Job Info" column counts only when it holds text.
std::string textColumn(const cv::Table& info, const char* column) { return std::string(info.text(0, column)); }

std::string baseName(std::string_view path) {
  size_t slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The last path element (after "\" or "/") without its extension.
std::string baseNameWithoutExtension(std::string_view path) {
  std::string base = baseName(path);
  // Only the last dot counts: "Oak.Kitchen.cvj" gives "Oak.Kitchen", and ".cvj" gives an empty
  // name, which callers must expect.
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.resize(dot);
  return base;
}

// The job file that the report names, as Cabinet Vision wrote it; empty when none.
std::string reportedJobFile(const cv::Report& report) {
  const cv::Table* info = jobInfo(report);
  return info ? std::string(trimSpace(textColumn(*info, "CVJFile"))) : std::string();
}

// Taken from the report's own counts, while rows() below counts the table rows actually read; the
// two need not agree.
int64_t count(const cv::Report& report, const char* table) {
  auto it = report.Counts.find(table);
  return it == report.Counts.end() ? 0 : it->second;
}

size_t rows(const cv::Report& report, const char* table) {
  auto it = report.Tables.find(table);
  return it == report.Tables.end() ? 0 : it->second.size();
}

Error unreachable(const std::string& path, Error cause) {
  std::string text = fmt::format(
      "Could not read the job file {}: {}. Check that the share is reachable, then push again.", path, cause.message());
  return Error(std::move(text), std::move(cause));
}

// The job file, whole. Its folder answers first within the look's limit, so that a
// share that has gone refuses the push rather than holding it; one that drops after
// the look holds it no longer than the push's own time.
Result<std::string> readJobFile(const Context& ctx, const std::string& path, const CabinetVisionReader& reader) {
  auto unreadable = [&] {
    return errorf("Could not read the job file {}. Save the job in Cabinet Vision and push again.", path);
  };
  auto there = cv::lookWithin(ctx, reader.lookAtJobFile, path, reader.lookLimit);
  if (!there) return fail(unreachable(path, std::move(there.error())));
  if (!*there) return fail(unreadable());
  auto content = cv::readWithin(ctx, [path, read = reader.readJobFile] { return read(path, kMostJobBytes); });
  if (content) return content;
  if (content.error().find<cv::JobFileTooLarge>()) {
    return fail("The job file {} is larger than 40 MB, the most a push carries. Send this message to Kerfloom support.",
                baseName(path));
  }
  if (ctx.done()) return fail(unreachable(path, std::move(content.error())));
  // A share that dropped since the look, told from a file that is there but can't be
  // read (another program holds it) or has gone since.
  if (auto again = cv::lookWithin(ctx, reader.lookAtJobFile, path, reader.lookLimit); !again) {
    return fail(unreachable(path, std::move(again.error())));
  }
  return fail(Error(unreadable().message(), std::move(content.error())));
}

}  // namespace

// Lower-casing lets the same path in another case find its link: C:\Jobs\Oak.cvj gives
// "file:c:\jobs\oak.cvj". Without a file, name Oak and number 12 give "name:oak|12". Saved links
// are looked up by this text, so a change to its form loses them.
std::string jobKey(const CVJob& job) {
  if (!job.file.empty()) return "file:" + toLower(job.file);
  return "name:" + toLower(job.name) + "|" + toLower(job.number);
}

std::string emptyReports(const cv::Report& report) {
  const cv::Table* info = jobInfo(report);
  if (info == nullptr) {
    return "Cabinet Vision has not reported on a job yet. Open a job, go to its Reports tab, then press Push to "
           "Kerfloom again.";
  }
  std::string file = textColumn(*info, "CVJFile");
  std::string name = baseNameWithoutExtension(file);
  if (file.empty() || name.empty()) {
    return "The job open in Cabinet Vision has no cabinets in it, so there is nothing to push. Add cabinets or open "
           "the job you mean to send, then press Push to Kerfloom again.";
  }
  return fmt::format(
      "The job open in Cabinet Vision, {}, has no cabinets in it, so there is nothing to push. Open the job you mean "
      "to send, then press Push to Kerfloom again.",
      name);
}

void CabinetVisionSource::refresh(const Context& ctx, std::mutex& appLock) {
  auto installs = reader_.installs();

  std::unique_lock lock(appLock);
  // What the last read found, for a read that its page gives up on: the page went away
  // (reloaded or closed), and the next page must not show that as Cabinet Vision's fault.
  auto earlier = std::tuple(std::move(install_), std::move(report_), std::move(readErr_));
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
  install_ = installs->front();

  auto report = reader_.readReport(ctx, *install_);
  if (!report) {
    Log("read reports of Cabinet Vision {} ({}): {}", install_->Year, install_->LocalDBInstance, report.error());
    if (ctx.end() == ContextEnd::canceled) {
      std::tie(install_, report_, readErr_) = std::move(earlier);
      return;
    }
    readErr_ = sentence(report.error());
    return;
  }
  Log("read reports of Cabinet Vision {} through {}: {} parts, {} cabinets", install_->Year, quote(report->Driver),
      rows(*report, "Parts"), rows(*report, "Cabinets"));
  if (rows(*report, "Parts") == 0) {
    readErr_ = emptyReports(*report);
    return;
  }
  report_ = std::make_shared<const cv::Report>(std::move(*report));
  jobFileAbsent_ = false;

  std::string file = reportedJobFile(*report_);
  if (file.empty()) return;
  // A share that hangs must hold up neither the states nor the saves meanwhile.
  auto looked = report_;
  lock.unlock();
  auto there = cv::lookWithin(ctx, reader_.lookAtJobFile, file, reader_.lookLimit);
  if (!there) Log("look at the job file {}: {}", file, there.error());
  lock.lock();
  if (report_ == looked) jobFileAbsent_ = there && !*there;
}

std::string CabinetVisionSource::programLocked() const {
  return install_ ? "Cabinet Vision " + install_->Year : std::string();
}

std::optional<CVJob> CabinetVisionSource::openJobLocked(const config::MozaikOptions&) const {
  if (!report_) return std::nullopt;
  return jobLocked();
}

CVJob CabinetVisionSource::jobLocked() const {
  const cv::Report& report = *report_;
  CVJob job;
  job.rooms = count(report, "Rooms");
  job.cabinets = count(report, "Cabinets");
  job.parts = count(report, "Parts");
  job.doors = count(report, "Doors");
  job.drawers = count(report, "Drawers");
  job.tops = count(report, "Tops");

  if (const cv::Table* info = jobInfo(report)) {
    job.name = trimSpace(textColumn(*info, "Job Name"));
    job.number = trimSpace(textColumn(*info, "Job Number"));
    if (!jobFileAbsent_) job.file = reportedJobFile(report);
  }
  // Cabinet Vision's placeholders for an unnamed job.
  if (equalFold(job.name, "Default")) job.name.clear();
  if (equalFold(job.number, "Job")) job.number.clear();
  if (job.name.empty() && !job.file.empty()) job.name = baseNameWithoutExtension(job.file);
  if (job.name.empty()) job.name = "Job with no name";
  return job;
}

std::string CabinetVisionSource::keyLocked(const CVJob& job) const { return jobKey(job); }

Result<Outgoing> CabinetVisionSource::outgoingLocked() const {
  if (!report_ || !install_) {
    return fail(
        "There is no Cabinet Vision job to push. Open a job, open the Report Center, then press Push to Kerfloom "
        "again.");
  }
  CVJob job = jobLocked();
  std::string key = jobKey(job);
  auto send = [job = std::move(job), version = "Cabinet Vision " + install_->Version, report = report_,
               reader = reader_](const Context& ctx, const api::Client& client, const std::string& jobID,
                                 PushProgress& progress) -> Result<api::PushResult> {
    std::optional<api::JobFile> jobFile;
    if (!job.file.empty()) {
      progress.stage(PushStage::packing);
      auto content = readJobFile(ctx, job.file, reader);
      if (!content) return fail(std::move(content.error()));
      base64EncodeInPlace(*content);
      jobFile = api::JobFile{baseName(job.file), std::move(*content)};
    }
    auto result = client.PushCabinetVision(ctx, jobID, report->Tables, jobFile, version);
    // A Cabinet Vision push carries no pictures, whatever the answer counts.
    if (result) result->Pictures = 0;
    return result;
  };
  return Outgoing{std::move(key), std::move(send)};
}

}  // namespace kl::app
