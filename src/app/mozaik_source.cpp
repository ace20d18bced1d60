#include "app/mozaik_source.h"

#include "app/sentence.h"
#include "base/base64.h"
#include "base/text.h"
#include "config/log.h"

namespace kl::app {
namespace {

using config::Log;

constexpr int kPictureSide = 1600;

// The link key of the job in `folder`.
std::string linkKey(std::string_view folder) { return "mozaik:" + toLower(folder); }

// How much of the dimensioning the drawings keep: "all" unless "main" or "none" is saved.
std::string markupOf(const config::MozaikOptions& options) {
  // Anything else that was saved, an empty string included, counts as "all".
  return options.Markup == "main" || options.Markup == "none" ? options.Markup : "all";
}

// The room pictures as the service takes them: JPEG within kPictureSide, in base64.
Result<std::vector<api::Picture>> convert(const std::vector<mozaik::Picture>& pictures, PushProgress& progress) {
  std::vector<api::Picture> sent;
  mozaik::Workspace workspace;
  auto total = static_cast<int64_t>(pictures.size());
  int64_t done = 0;
  for (const mozaik::Picture& p : pictures) {
    progress.stage(PushStage::pictures, done++, total);
    auto jpeg = p.JPEG(kPictureSide, workspace);
    // One picture too large to convert (saved again since the job was read) costs the
    // push only that picture.
    if (!jpeg && jpeg.error().find<mozaik::TooManyPixels>() != nullptr) {
      Log("room picture {} skipped: {}", p.Path, jpeg.error());
      continue;
    }
    if (!jpeg) {
      return fail(Error(fmt::format("Could not read the room picture {}. Render the room again in Mozaik, or delete "
                                    "that picture, then push again.",
                                    p.Path),
                        std::move(jpeg.error())));
    }
    base64EncodeInPlace(*jpeg);
    sent.push_back({p.Room, p.Name, std::move(*jpeg)});
  }
  return sent;
}

}  // namespace

std::vector<mozaik::Picture> selectPictures(const std::vector<mozaik::Picture>& pictures,
                                            const config::MozaikOptions& options) {
  std::vector<mozaik::Picture> picked;
  for (const mozaik::Picture& p : pictures) {
    // Checked before each picture is added, so the list stops at exactly 40. Pictures of a source
    // that is off are skipped below and use up none of the 40.
    if (picked.size() == kMostPictures) break;
    // Every source other than "render" falls under the viewer switch.
    bool render = p.Source == "render";
    if (render ? options.NoRenders : options.NoViewer) continue;
    picked.push_back(p);
  }
  return picked;
}

void MozaikSource::refresh(const Context&, std::mutex& appLock) {
  std::lock_guard lock(appLock);
  readErr_.clear();
  install_.reset();
  jobs_.clear();

  auto install = mozaik::Find();
  if (!install) {
    Log("find Mozaik: {}", install.error());
    readErr_ = sentence(install.error());
    return;
  }
  install_ = *install;
  auto jobs = install_->Jobs();
  if (!jobs) {
    Log("list Mozaik jobs: {}", jobs.error());
    readErr_ = sentence(jobs.error());
    return;
  }
  std::string jobsDir = mozaik::JobsDir(*install_);
  Log("found {} Mozaik jobs in {}", jobs->size(), jobsDir);
  if (jobs->empty()) {
    readErr_ =
        fmt::format("There are no jobs in {} yet. Save a job in Mozaik, then open Push to Kerfloom again.", jobsDir);
    return;
  }
  jobs_ = std::move(*jobs);
  const mozaik::Job* picked = pickedJobLocked();
  if (picked == nullptr) {
    jobs_.clear();
    readErr_ = "Open a job in Mozaik, then press Push to Kerfloom in the upper right of Mozaik's window.";
    return;
  }
  optimized_ = mozaik::Optimized(*picked);
  pictures_.clear();
  for (mozaik::Picture& p : mozaik::Pictures(*picked)) {
    if (auto large = p.TooLarge()) {
      Log("room picture {} skipped: {}", p.Path, mozaik::tooManyPixels(large->w, large->h));
      continue;
    }
    pictures_.push_back(std::move(p));
  }
  drawings_ = mozaik::ExportedDrawings(*picked);
  Log("Mozaik job {}: optimized {}, {} room pictures", picked->Name, optimized_, pictures_.size());
}

const mozaik::Job* MozaikSource::pickedJobLocked() const {
  for (const mozaik::Job& job : jobs_) {
    if (equalFold(job.Folder, pick_)) return &job;
  }
  return nullptr;
}

std::optional<CVJob> MozaikSource::openJobLocked(const config::MozaikOptions& options) const {
  const mozaik::Job* picked = pickedJobLocked();
  if (picked == nullptr) return std::nullopt;

  Export e;
  e.drawings = drawings_;
  e.send_drawings = !options.NoDrawings;
  e.markup = markupOf(options);
  for (const mozaik::Picture& p : pictures_) ++(p.Source == "render" ? e.renders : e.viewer);
  e.send_viewer = !options.NoViewer;
  e.send_renders = !options.NoRenders;
  e.sending = static_cast<int>(selectPictures(pictures_, options).size());
  e.most = kMostPictures;

  CVJob job;
  job.name = picked->Name;
  // The folder stands in as the job's file, and keyLocked builds the link key from it.
  job.file = picked->Folder;
  job.rooms = picked->Rooms;
  job.optimized = optimized_;
  job.pictures = e.sending;
  job.exports = std::move(e);
  return job;
}

std::string MozaikSource::keyLocked(const CVJob& job) const { return linkKey(job.file); }

Result<Outgoing> MozaikSource::outgoingLocked() const {
  const mozaik::Job* picked = pickedJobLocked();
  if (picked == nullptr || !install_) {
    return fail(
        "There is no Mozaik job to push. Open a job in Mozaik, then press Push to Kerfloom in the upper right of "
        "Mozaik's window.");
  }
  config::MozaikOptions options = cfg_.MozaikChoices();
  auto send = [job = *picked, install = *install_, options, pictures = selectPictures(pictures_, options)](
                  const Context& ctx, const api::Client& client, const std::string& jobID,
                  PushProgress& progress) -> Result<api::PushResult> {
    // The pictures first: their conversion's buffers are gone before the archive is
    // made, so the push holds the larger of the two and not both.
    auto sent = convert(pictures, progress);
    if (!sent) return fail(std::move(sent.error()));

    progress.stage(PushStage::packing);
    auto archive = install.Pack(kMostJobBytes, !options.NoDrawings, job, [&](const mozaik::PackCount& c) {
      progress.packing(static_cast<int64_t>(c.filesDone), static_cast<int64_t>(c.files),
                       static_cast<int64_t>(c.bytesDone), static_cast<int64_t>(c.bytes));
    });
    if (!archive) return fail(std::move(archive.error()));
    Log("packed Mozaik job {}: {} KB", job.Name, archive->size() / 1024);
    base64EncodeInPlace(*archive);
    api::JobFile file{job.Name + ".zip", std::move(*archive)};
    std::string version(trimSpace("Mozaik " + install.Version()));
    return client.PushMozaik(ctx, jobID, file, *sent, markupOf(options), version);
  };
  return Outgoing{linkKey(picked->Folder), std::move(send)};
}

}  // namespace kl::app
