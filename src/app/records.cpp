/*
 * Turns the app's records into the JSON that the page reads, in two ways. stateText streams the
 * state member by member into an api::Body, with a helper for each nested record, while the toJson
 * functions build ordered_json values for their caller to dump. Members come out in the order they
 * are written here. A link is spelled out in both ways, so a change to its members has to be made
 * twice.
 */
#include "app/records.h"

#include "api/body.h"

namespace kl::app {

using Json = nlohmann::ordered_json;

Json toJson(const config::Link& link) {
  // nlohmann makes an object of a braced list only when each item is a pair that starts with a
  // string; one item of another shape would turn the whole into an array.
  return {{"job_id", link.JobID},
          {"reference", link.Reference},
          {"name", link.Name},
          {"pushed_at", formatRFC3339Nano(link.PushedAt)}};
}

namespace {

void writeDrawings(api::Body& out, const mozaik::Drawings& d) {
  out.beginObject();
  out.key("plans").integer(d.Plans);
  out.key("elevations").integer(d.Elevations);
  out.key("rooms").integer(d.Rooms);
  out.key("changed").integer(d.Changed);
  out.key("exported");
  // A missing time is written as null, so the key is there either way.
  if (d.Exported) {
    out.text(formatRFC3339Nano(*d.Exported));
  } else {
    out.null();
  }
  out.endObject();
}

void writeExport(api::Body& out, const Export& e) {
  out.beginObject();
  out.key("drawings");
  writeDrawings(out, e.drawings);
  out.key("send_drawings").boolean(e.send_drawings);
  out.key("markup").text(e.markup);
  out.key("viewer").integer(e.viewer);
  out.key("send_viewer").boolean(e.send_viewer);
  out.key("renders").integer(e.renders);
  out.key("send_renders").boolean(e.send_renders);
  out.key("sending").integer(e.sending);
  out.key("most").integer(e.most);
  out.endObject();
}

void writeJob(api::Body& out, const CVJob& job) {
  out.beginObject();
  out.key("name").text(job.name);
  out.key("number").text(job.number);
  out.key("file").text(job.file);
  out.key("rooms").integer(job.rooms);
  out.key("cabinets").integer(job.cabinets);
  out.key("parts").integer(job.parts);
  out.key("doors").integer(job.doors);
  out.key("drawers").integer(job.drawers);
  out.key("tops").integer(job.tops);
  out.key("optimized");
  // This asks whether a value is present, not whether it is true: an optional that holds false
  // still writes false, and only an empty one writes null.
  if (job.optimized) {
    out.boolean(*job.optimized);
  } else {
    out.null();
  }
  out.key("pictures").integer(job.pictures);
  out.key("export");
  if (job.exports) {
    writeExport(out, *job.exports);
  } else {
    out.null();
  }
  out.endObject();
}

// Has to write the same members as toJson for a link, which the answer to a push uses.
void writeLink(api::Body& out, const config::Link& link) {
  out.beginObject();
  out.key("job_id").text(link.JobID);
  out.key("reference").text(link.Reference);
  out.key("name").text(link.Name);
  out.key("pushed_at").text(formatRFC3339Nano(link.PushedAt));
  out.endObject();
}

}  // namespace

std::string stateText(const State& s) {
  api::Body out;
  out.beginObject();
  out.key("version").text(s.version);
  out.key("connected").boolean(s.connected);
  out.key("account").text(s.account);
  out.key("source").text(s.source);
  out.key("program").text(s.program);
  out.key("job");
  if (s.job) {
    writeJob(out, *s.job);
  } else {
    out.null();
  }
  out.key("link");
  if (s.link) {
    writeLink(out, *s.link);
  } else {
    out.null();
  }
  out.key("read_error").text(s.read_error);
  out.key("installed");
  if (s.installed.empty()) {
    out.null();
  } else {
    out.beginArray();
    for (const std::string& program : s.installed) out.text(program);
    out.endArray();
  }
  out.endObject();
  return out.str();
}

Json toJson(const Match& m) {
  // The job's own members stay at the top level and "why" is added after them, so the page gets
  // one flat object.
  Json j = api::toJson(m.job);
  j["why"] = m.why;
  return j;
}

Json toJson(const Pushed& p) {
  return {{"job", toJson(p.job)},     {"parts", p.parts},           {"sheets", p.sheets},
          {"rows", p.rows},           {"pictures", p.pictures},     {"drawings", p.drawings},
          {"file_sent", p.file_sent}, {"review_url", p.review_url}, {"link_error", p.link_error}};
}

// Both branches of seconds_left are wrapped in Json because the conditional operator needs one
// type for the number and the null.
Json toJson(const Progress& p) {
  return {{"running", p.running},
          {"stage", p.stage},
          {"done", p.done},
          {"total", p.total},
          {"files_done", p.files_done},
          {"files", p.files},
          {"percent", p.percent},
          {"attempt", p.attempt},
          {"attempts", p.attempts},
          {"seconds_left", p.seconds_left ? Json(*p.seconds_left) : Json(nullptr)}};
}

}  // namespace kl::app
