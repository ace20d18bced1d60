#include <filesystem>
#include <system_error>

#include "app/app.h"

#include "base/base64.h"
#include "base/file.h"
#include "base/text.h"
#include "base/url.h"
#include "config/log.h"

namespace kl::app {
namespace {

constexpr int kPictureSide = 1600;

std::string baseName(std::string_view path) {
  size_t slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The Cabinet Vision job file, whole, within the push's limit.
Result<std::string> readJobFile(const std::string& path) {
  auto unreadable = [&] {
    return errorf("Could not read the job file {}. Save the job in Cabinet Vision and push again.", path);
  };
  auto tooLarge = [&] {
    return errorf(
        "The job file {} is larger than 40 MB, the most a push carries. Send this message to Kerfloom support.",
        baseName(path));
  };
  std::error_code ec;
  auto size = std::filesystem::file_size(pathFromUtf8(path), ec);
  if (ec) return fail(unreadable());
  if (size > static_cast<uintmax_t>(kMostJobBytes)) return fail(tooLarge());
  auto content = readFile(pathFromUtf8(path));
  if (!content) return fail(Error(unreadable().message(), std::move(content.error())));
  if (content->size() > static_cast<size_t>(kMostJobBytes)) return fail(tooLarge());
  return content;
}

}  // namespace

std::string reviewURL(std::string_view appBase, std::string_view jobID, std::string_view importID) {
  return fmt::format("{}/jobs/{}?import={}", appBase, escapePathSegment(jobID), escapeQuery(importID));
}

Result<Pushed> App::Push(const Context& ctx, const std::string& jobID) {
  if (Source == kMozaik) return pushMozaik(ctx, jobID);
  return pushCabinetVision(ctx, jobID);
}

Result<api::Job> App::confirmJob(const api::Client& c, const Context& ctx, const std::string& jobID,
                                 const std::string& key) {
  auto job = c.Job(ctx, jobID);
  if (job) return job;
  const api::Error* service = job.error().find<api::Error>();
  if (service == nullptr || service->Status != 404) return job;
  (void)cfg_->Unlink(key);  // the push fails either way; the link is of no use now
  return fail("That job is no longer in Kerfloom. Choose another job to push to.");
}

Result<Pushed> App::linkPushed(const std::string& key, const api::Job& job, const api::PushResult& result) {
  config::Link link{job.ID, job.Reference, job.Name, now()};
  if (auto saved = cfg_->SetLink(key, link); !saved) return fail(std::move(saved.error()));
  return Pushed{
      .job = link,
      .parts = result.Parts,
      .sheets = result.Sheets,
      .rows = result.Rows,
      .pictures = result.Pictures,
      .drawings = result.Drawings,
      .file_sent = result.JobFileKept,
      .review_url = reviewURL(AppBase(), job.ID, result.ImportID),
  };
}

Result<Pushed> App::pushCabinetVision(const Context& ctx, const std::string& jobID) {
  CVJob job;
  cv::Install install;
  std::shared_ptr<const cv::Report> report;
  {
    std::lock_guard lock(mu_);
    if (!report_ || !install_) {
      return fail(
          "There is no Cabinet Vision job to push. Open a job, open the Report Center, then press Push to Kerfloom "
          "again.");
    }
    job = jobLocked();
    install = *install_;
    report = report_;
  }
  auto c = client();
  if (!c) return fail(std::move(c.error()));
  std::string key = jobKey(job);
  auto serviceJob = confirmJob(*c, ctx, jobID, key);
  if (!serviceJob) return fail(std::move(serviceJob.error()));

  std::optional<api::JobFile> jobFile;
  if (!job.file.empty()) {
    auto content = readJobFile(job.file);
    if (!content) return fail(std::move(content.error()));
    base64EncodeInPlace(*content);
    jobFile = api::JobFile{baseName(job.file), std::move(*content)};
  }
  auto result = c->PushCabinetVision(ctx, jobID, report->Tables, jobFile, "Cabinet Vision " + install.Version);
  if (!result) return fail(std::move(result.error()));
  auto pushed = linkPushed(key, *serviceJob, *result);
  if (pushed) pushed->pictures = 0;
  return pushed;
}

Result<Pushed> App::pushMozaik(const Context& ctx, const std::string& jobID) {
  std::optional<mozaik::Job> job;
  std::optional<mozaik::Install> install;
  config::MozaikOptions options;
  std::vector<mozaik::Picture> pictures;
  {
    std::lock_guard lock(mu_);
    if (const mozaik::Job* picked = pickedJobLocked()) job = *picked;
    options = cfg_->MozaikChoices();
    pictures = selectPictures(mozPictures_, options);
    install = moz_;
  }
  if (!job || !install) {
    return fail(
        "There is no Mozaik job to push. Open a job in Mozaik, then press Push to Kerfloom in the upper right of "
        "Mozaik's window.");
  }
  std::string key = "mozaik:" + toLower(job->Folder);
  auto c = client();
  if (!c) return fail(std::move(c.error()));
  auto serviceJob = confirmJob(*c, ctx, jobID, key);
  if (!serviceJob) return fail(std::move(serviceJob.error()));

  auto archive = install->Pack(kMostJobBytes, !options.NoDrawings, *job);
  if (!archive) return fail(std::move(archive.error()));
  config::Log("packed Mozaik job {}: {} KB", job->Name, archive->size() / 1024);
  base64EncodeInPlace(*archive);
  api::JobFile file{job->Name + ".zip", std::move(*archive)};

  std::vector<api::Picture> sent;
  for (const mozaik::Picture& p : pictures) {
    auto jpeg = p.JPEG(kPictureSide);
    if (!jpeg) {
      return fail(Error(fmt::format("Could not read the room picture {}. Render the room again in Mozaik, or delete "
                                    "that picture, then push again.",
                                    p.Path),
                        std::move(jpeg.error())));
    }
    base64EncodeInPlace(*jpeg);
    sent.push_back({p.Room, p.Name, std::move(*jpeg)});
  }
  std::string markup = options.Markup == "main" || options.Markup == "none" ? options.Markup : "all";
  std::string version(trimSpace("Mozaik " + install->Version()));
  auto result = c->PushMozaik(ctx, jobID, file, sent, markup, version);
  if (!result) return fail(std::move(result.error()));
  return linkPushed(key, *serviceJob, *result);
}

}  // namespace kl::app
