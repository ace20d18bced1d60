/*
 * Each operation here turns its arguments into a path, a query or a JSON body, and hands them to
 * send along with a lambda that decodes the answer into a local record. That record is returned
 * only when send succeeds, so a failed call never yields a half-filled one. Lookups and pushes
 * choose whether a dropped connection is tried again; the others keep the default of a single try.
 */
#include "api/client.h"
#include "base/text.h"
#include "base/version.h"

namespace kl::api {
namespace {

// Call it with an object open in the body, since the file becomes one member of it. The content
// must be base64 already, as nothing is encoded here.
void writeFile(Body& body, std::string_view member, const JobFile& file) {
  body.key(member).beginObject();
  body.key("name").text(file.Name);
  body.key("content_base64").largeText(file.ContentBase64);
  body.endObject();
}

// Only the job id is escaped, so it stays a single path segment; the kind goes in as given and
// must already be fit for a path.
std::string importPath(std::string_view jobID, std::string_view kind) {
  return "/v1/jobs/" + escapePathSegment(jobID) + "/imports/" + std::string(kind);
}

}  // namespace

Result<api::Account> Client::Account(const Context& ctx) const {
  api::Account account;
  auto r =
      send(ctx, "GET", "/v1/account", {}, nullptr, [&](const nlohmann::json& j) { return decodeAccount(j, account); });
  if (!r) return fail(r.error());
  return account;
}

Result<std::vector<api::Job>> Client::SearchJobs(const Context& ctx, std::string_view text, int limit) const {
  Query query{{"limit", {std::to_string(limit)}}};
  // Blank text leaves q out altogether: " oak " with limit 20 asks for limit=20 and q=oak, while "
  // " asks for limit=20 alone.
  if (std::string_view q = trimSpace(text); !q.empty()) query["q"] = {std::string(q)};
  std::vector<api::Job> jobs;
  auto r =
      send(ctx, "GET", "/v1/jobs", query, nullptr, [&](const nlohmann::json& j) { return decodeJobList(j, jobs); });
  if (!r) return fail(r.error());
  return jobs;
}

Result<api::Job> Client::Job(const Context& ctx, std::string_view id) const {
  api::Job job;
  // Looked up at the start of a push, which is tried again when its connection breaks.
  auto r = send(
      ctx, "GET", "/v1/jobs/" + escapePathSegment(id), {}, nullptr,
      [&](const nlohmann::json& j) { return decodeJob(j, job); }, Resend::onDrop);
  if (!r) return fail(r.error());
  return job;
}

Result<api::Job> Client::CreateJob(const Context& ctx, std::string_view name) const {
  Body body;
  body.beginObject().key("name").text(name).key("stage").text("job").endObject();
  api::Job job;
  // Sent once only, without Resend::onDrop. Calling this again after a failure makes a new
  // Idempotency-Key, so the service can't tell the second request from a new job.
  auto r = send(ctx, "POST", "/v1/jobs", {}, &body, [&](const nlohmann::json& j) { return decodeJob(j, job); });
  if (!r) return fail(r.error());
  return job;
}

Result<PushResult> Client::PushCabinetVision(const Context& ctx, std::string_view jobID, const Tables& tables,
                                             const std::optional<JobFile>& jobFile,
                                             std::string_view programVersion) const {
  Body body;
  body.beginObject().key("tables");
  // Tables that can't be written end the push here, before anything is sent.
  if (auto r = writeTables(body, tables); !r) return fail(r.error());
  body.key("program_version").text(programVersion);
  body.key("client_version").text(kVersion);
  // Without a job file the member is absent, not null or empty.
  if (jobFile) writeFile(body, "job_file", *jobFile);
  body.endObject();
  PushResult result;
  // Up to three tries carry this same body and one Idempotency-Key, so a repeat does not import
  // the tables twice.
  auto r = send(
      ctx, "POST", importPath(jobID, "cabinet-vision"), {}, &body,
      [&](const nlohmann::json& j) { return decodePushResult(j, result); }, Resend::onDrop);
  if (!r) return fail(r.error());
  return result;
}

Result<PushResult> Client::PushMozaik(const Context& ctx, std::string_view jobID, const JobFile& file,
                                      const std::vector<Picture>& pictures, std::string_view drawingMarkup,
                                      std::string_view programVersion) const {
  Body body;
  body.beginObject();
  writeFile(body, "file", file);
  body.key("program_version").text(programVersion);
  body.key("client_version").text(kVersion);
  body.key("drawing_markup").text(drawingMarkup);
  // A push without pictures leaves the member out instead of sending an empty array.
  if (!pictures.empty()) {
    body.key("pictures").beginArray();
    for (const Picture& picture : pictures) {
      body.beginObject();
      body.key("room").text(picture.Room);
      body.key("name").text(picture.Name);
      body.key("content_base64").largeText(picture.ContentBase64);
      body.endObject();
    }
    body.endArray();
  }
  body.endObject();
  PushResult result;
  // Resent like the Cabinet Vision push; if a try had delivered its whole body, the final error
  // can say that the job may have arrived.
  auto r = send(
      ctx, "POST", importPath(jobID, "mozaik"), {}, &body,
      [&](const nlohmann::json& j) { return decodePushResult(j, result); }, Resend::onDrop);
  if (!r) return fail(r.error());
  return result;
}

}  // namespace kl::api
