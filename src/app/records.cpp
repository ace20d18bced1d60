#include "app/records.h"

#include "mozaik/json.h"

namespace kl::app {

using Json = nlohmann::ordered_json;

Json toJson(const config::Link& link) {
  return {{"job_id", link.JobID},
          {"reference", link.Reference},
          {"name", link.Name},
          {"pushed_at", formatRFC3339Nano(link.PushedAt)}};
}

Json toJson(const Export& e) {
  return {{"drawings", e.drawings},
          {"send_drawings", e.send_drawings},
          {"markup", e.markup},
          {"viewer", e.viewer},
          {"send_viewer", e.send_viewer},
          {"renders", e.renders},
          {"send_renders", e.send_renders},
          {"sending", e.sending},
          {"most", e.most}};
}

Json toJson(const CVJob& job) {
  return {{"name", job.name},         {"number", job.number},
          {"file", job.file},         {"rooms", job.rooms},
          {"cabinets", job.cabinets}, {"parts", job.parts},
          {"doors", job.doors},       {"drawers", job.drawers},
          {"tops", job.tops},         {"optimized", job.optimized ? Json(*job.optimized) : Json(nullptr)},
          {"pictures", job.pictures}, {"export", job.exports ? toJson(*job.exports) : Json(nullptr)}};
}

Json toJson(const State& s) {
  return {{"version", s.version},
          {"connected", s.connected},
          {"account", s.account},
          {"source", s.source},
          {"program", s.program},
          {"job", s.job ? toJson(*s.job) : Json(nullptr)},
          {"link", s.link ? toJson(*s.link) : Json(nullptr)},
          {"read_error", s.read_error},
          {"installed", s.installed.empty() ? Json(nullptr) : Json(s.installed)}};
}

Json toJson(const Match& m) {
  Json j = api::toJson(m.job);
  j["why"] = m.why;
  return j;
}

Json toJson(const Pushed& p) {
  return {{"job", toJson(p.job)},   {"parts", p.parts},       {"sheets", p.sheets},       {"rows", p.rows},
          {"pictures", p.pictures}, {"drawings", p.drawings}, {"file_sent", p.file_sent}, {"review_url", p.review_url}};
}

}  // namespace kl::app
