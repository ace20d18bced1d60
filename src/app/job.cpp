/*
 * Turns what the last refresh left in the App into the job the page shows, and into the key its
 * link is saved under. openJobLocked goes by Source: a Mozaik job is put together from the picked
 * folder, its pictures and the saved choices, any other from the Cabinet Vision report through
 * jobLocked. keyLocked then makes the key from that finished job, so what ends up in its file,
 * name and number decides which link is found. The Locked methods read fields that a refresh
 * replaces, so the App's lock must be held around them.
 */
#include <filesystem>
#include <system_error>

#include "app/app.h"
#include "base/text.h"

namespace kl::app {
namespace {

// A "Job Info" column counts only when it holds text.
std::string textColumn(const cv::Row& row, const char* column) {
  auto it = row.find(column);
  // A missing column and one that holds a number or null give the same empty string.
  if (it == row.end() || !it->second.is_string()) return {};
  return it->second.get<std::string>();
}

const cv::Row* jobInfo(const cv::Report& report) {
  auto it = report.Tables.find("Job Info");
  if (it == report.Tables.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

// The last path element (after "\" or "/") without its extension.
std::string baseNameWithoutExtension(std::string_view path) {
  size_t slash = path.find_last_of("\\/");
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the last dot counts: "C:\Jobs\Smith.v2.cvj" gives "Smith.v2". A path that ends in a
  // slash, or an element such as ".cvj", gives an empty name.
  size_t dot = base.rfind('.');
  return std::string(dot == std::string_view::npos ? base : base.substr(0, dot));
}

bool isExistingFile(const std::string& path) {
  // With the error code a path that cannot be looked at counts as no file, where the other
  // overload would throw.
  std::error_code ec;
  auto status = std::filesystem::status(pathFromUtf8(path), ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

int64_t count(const cv::Report& report, const char* table) {
  auto it = report.Counts.find(table);
  return it == report.Counts.end() ? 0 : it->second;
}

std::string markupOf(const config::MozaikOptions& options) {
  return options.Markup == "main" || options.Markup == "none" ? options.Markup : "all";
}

}  // namespace

std::string jobKey(const CVJob& job) {
  // The prefixes keep a file from ever matching a name, and lower case lets a path typed another
  // way find the same link. Without a file, name "Smith" and number "12" give "name:smith|12".
  if (!job.file.empty()) return "file:" + toLower(job.file);
  return "name:" + toLower(job.name) + "|" + toLower(job.number);
}

std::string emptyReports(const cv::Report& report) {
  const cv::Row* info = jobInfo(report);
  if (info == nullptr) {
    return "Cabinet Vision has not reported on a job yet. Open a job, go to its Reports tab, then press Push to "
           "Kerfloom again.";
  }
  std::string file = textColumn(*info, "CVJFile");
  std::string name = baseNameWithoutExtension(file);
  // A file can be there and still give no name, as ".cvj" does, and the sentence below would then
  // have a gap.
  if (file.empty() || name.empty()) {
    return "The job open in Cabinet Vision has no cabinets in it, so there is nothing to push. Add cabinets or open "
           "the job you mean to send, then press Push to Kerfloom again.";
  }
  return fmt::format(
      "The job open in Cabinet Vision, {}, has no cabinets in it, so there is nothing to push. Open the job you mean "
      "to send, then press Push to Kerfloom again.",
      name);
}

std::vector<mozaik::Picture> selectPictures(const std::vector<mozaik::Picture>& pictures,
                                            const config::MozaikOptions& options) {
  std::vector<mozaik::Picture> picked;
  for (const mozaik::Picture& p : pictures) {
    // The limit counts pictures picked, not pictures looked at: with the viewer off, 50 viewer
    // pictures ahead of 45 renders still leave room for 40 renders.
    if (picked.size() == kMostPictures) break;
    bool render = p.Source == "render";
    if (render ? options.NoRenders : options.NoViewer) continue;
    picked.push_back(p);
  }
  return picked;
}

const mozaik::Job* App::pickedJobLocked() const {
  for (const mozaik::Job& job : mozJobs_) {
    // The pointer goes into mozJobs_, so it is good only until that list changes.
    if (equalFold(job.Folder, mozPick_)) return &job;
  }
  return nullptr;
}

std::optional<CVJob> App::openJobLocked() const {
  if (Source != kMozaik) {
    // jobLocked dereferences report_ without a look, so this check has to come first.
    if (!report_) return std::nullopt;
    return jobLocked();
  }
  const mozaik::Job* picked = pickedJobLocked();
  if (picked == nullptr) return std::nullopt;
  config::MozaikOptions options = cfg_->MozaikChoices();

  Export e;
  e.drawings = mozDrawings_;
  e.send_drawings = !options.NoDrawings;
  e.markup = markupOf(options);
  for (const mozaik::Picture& p : mozPictures_) ++(p.Source == "render" ? e.renders : e.viewer);
  e.send_viewer = !options.NoViewer;
  e.send_renders = !options.NoRenders;
  // Counted by the same selection as a push, so the switches and the limit are already in the
  // number.
  e.sending = static_cast<int>(selectPictures(mozPictures_, options).size());
  e.most = kMostPictures;

  CVJob job;
  job.name = picked->Name;
  job.file = picked->Folder;
  job.rooms = picked->Rooms;
  job.optimized = mozOptimized_;
  job.pictures = e.sending;
  job.exports = std::move(e);
  return job;
}

CVJob App::jobLocked() const {
  const cv::Report& report = *report_;
  CVJob job;
  job.rooms = count(report, "Rooms");
  job.cabinets = count(report, "Cabinets");
  job.parts = count(report, "Parts");
  job.doors = count(report, "Doors");
  job.drawers = count(report, "Drawers");
  job.tops = count(report, "Tops");

  if (const cv::Row* info = jobInfo(report)) {
    job.name = trimSpace(textColumn(*info, "Job Name"));
    job.number = trimSpace(textColumn(*info, "Job Number"));
    std::string file(trimSpace(textColumn(*info, "CVJFile")));
    // A path that names no file now is dropped, and jobKey then falls back to the name and number.
    if (!file.empty() && isExistingFile(file)) job.file = std::move(file);
  }
  // Cabinet Vision's placeholders for an unnamed job.
  if (equalFold(job.name, "Default")) job.name.clear();
  if (equalFold(job.number, "Job")) job.number.clear();
  // Comes after the placeholders are cleared, so a job called "Default" in "Smith.cvj" is shown as
  // "Smith".
  if (job.name.empty() && !job.file.empty()) job.name = baseNameWithoutExtension(job.file);
  if (job.name.empty()) job.name = "Job with no name";
  return job;
}

std::string App::keyLocked(const CVJob& job) const {
  if (Source == kMozaik) return "mozaik:" + toLower(job.file);
  return jobKey(job);
}

}  // namespace kl::app
