#include "app/app.h"
#include "app/sentence.h"
#include "base/url.h"
#include "config/log.h"

namespace kl::app {

std::string reviewURL(std::string_view appBase, std::string_view jobID, std::string_view importID) {
  // The two IDs are escaped by different rules because one is a path segment and the other a query
  // value.
  return fmt::format("{}/jobs/{}?import={}", appBase, escapePathSegment(jobID), escapeQuery(importID));
}

Result<Pushed> App::Push(const Context& caller, const std::string& jobID) {
  // A second press while a push runs would make a second import.
  std::unique_lock running(pushing_, std::try_to_lock);
  if (!running.owns_lock()) return fail("A push is already running. Wait for it to finish, then push again.");
  progress_.start();
  struct Finish {
    PushProgress& progress;
    ~Finish() { progress.finish(); }
  } finish{progress_};
  // No real push comes near the whole limit; a slow one that still moves ends before it.
  Context ctx = caller.withTimeout(ports_.limits.whole);

  Result<Outgoing> outgoing = [&] {
    // Mozaik's choices are read from the settings, which may wait for another process's save.
    auto reading = longHolds_.mark();
    std::lock_guard lock(mu_);
    return source_->outgoingLocked();
  }();
  if (!outgoing) return fail(std::move(outgoing.error()));
  auto c = client();
  if (!c) return fail(std::move(c.error()));
  auto serviceJob = confirmJob(*c, ctx, jobID, outgoing->key);
  if (!serviceJob) return fail(std::move(serviceJob.error()));
  c->OnSending = [this](uint64_t sent, uint64_t total) { progress_.sending(sent, total); };
  c->OnRetry = [this](int attempt, int attempts) { progress_.retrying(attempt, attempts); };
  auto result = outgoing->send(ctx, *c, jobID, progress_);
  if (!result) return fail(std::move(result.error()));
  return linkPushed(outgoing->key, *serviceJob, *result);
}

Result<api::Job> App::confirmJob(const api::Client& c, const Context& ctx, const std::string& jobID,
                                 const std::string& key) {
  auto job = c.Job(ctx, jobID);
  if (job) return job;
  const api::Error* service = job.error().find<api::Error>();
  if (service == nullptr || service->Status != 404) return job;
  // A link to the job that has gone is of no use now; one to another job still is.
  if (auto link = cfg_->LinkFor(key); link && link->JobID == jobID) (void)cfg_->Unlink(key);
  return fail(Error("That job is no longer in Kerfloom. Choose another job to push to.", std::move(job.error())));
}

Pushed App::linkPushed(const std::string& key, const api::Job& job, const api::PushResult& result) {
  config::Link link{job.ID, job.Reference, job.Name, now()};
  Pushed pushed{
      .job = link,
      .parts = result.Parts,
      .sheets = result.Sheets,
      .rows = result.Rows,
      .pictures = result.Pictures,
      .drawings = result.Drawings,
      .file_sent = result.JobFileKept,
      .review_url = reviewURL(AppBase(), job.ID, result.ImportID),
  };
  // The service has the import now: reported as a failure, it would be pushed again.
  if (auto saved = cfg_->SetLink(key, link); !saved) {
    config::Log("pushed to Kerfloom job {} but could not save its link: {}", job.ID, saved.error());
    pushed.link_error = fmt::format("This PC could not save that the job went to {}. {}",
                                    job.Reference.empty() ? job.Name : job.Reference, sentence(saved.error()));
  }
  return pushed;
}

}  // namespace kl::app
