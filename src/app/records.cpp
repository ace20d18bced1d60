#include "app/records.h"

#include <iterator>

#include <fmt/format.h>

#include "base/text.h"

namespace kl::app {

using Json = nlohmann::ordered_json;

Json toJson(const config::Link& link) {
  return {{"job_id", link.JobID},
          {"reference", link.Reference},
          {"name", link.Name},
          {"pushed_at", formatRFC3339Nano(link.PushedAt)}};
}

namespace {

// Members are written in order, each after a comma but the first.
class ObjectText {
 public:
  explicit ObjectText(std::string& out) : out_(out) { out_ += '{'; }
  void close() { out_ += '}'; }

  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    appendQuoted(name);
    out_ += ':';
    return out_;
  }
  void text(std::string_view name, std::string_view value) {
    key(name);
    appendQuoted(value);
  }
  void number(std::string_view name, int64_t value) { fmt::format_to(std::back_inserter(key(name)), "{}", value); }
  void boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
  void null(std::string_view name) { key(name) += "null"; }

  void appendQuoted(std::string_view text) {
    out_ += '"';
    for (size_t pos = 0; pos < text.size();) {
      char c = text[pos];
      if (static_cast<unsigned char>(c) >= 0x80) {
        appendUtf8(out_, decodeUtf8(text, pos));
        continue;
      }
      ++pos;
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            fmt::format_to(std::back_inserter(out_), "\\u{:04x}", static_cast<unsigned>(c));
          } else {
            out_ += c;
          }
      }
    }
    out_ += '"';
  }

 private:
  std::string& out_;
  bool first_ = true;
};

void writeDrawings(std::string& out, const mozaik::Drawings& d) {
  ObjectText o(out);
  o.number("plans", d.Plans);
  o.number("elevations", d.Elevations);
  o.number("rooms", d.Rooms);
  o.number("changed", d.Changed);
  if (d.Exported) {
    o.text("exported", formatRFC3339Nano(*d.Exported));
  } else {
    o.null("exported");
  }
  o.close();
}

void writeExport(std::string& out, const Export& e) {
  ObjectText o(out);
  o.key("drawings");
  writeDrawings(out, e.drawings);
  o.boolean("send_drawings", e.send_drawings);
  o.text("markup", e.markup);
  o.number("viewer", e.viewer);
  o.boolean("send_viewer", e.send_viewer);
  o.number("renders", e.renders);
  o.boolean("send_renders", e.send_renders);
  o.number("sending", e.sending);
  o.number("most", e.most);
  o.close();
}

void writeJob(std::string& out, const CVJob& job) {
  ObjectText o(out);
  o.text("name", job.name);
  o.text("number", job.number);
  o.text("file", job.file);
  o.number("rooms", job.rooms);
  o.number("cabinets", job.cabinets);
  o.number("parts", job.parts);
  o.number("doors", job.doors);
  o.number("drawers", job.drawers);
  o.number("tops", job.tops);
  if (job.optimized) {
    o.boolean("optimized", *job.optimized);
  } else {
    o.null("optimized");
  }
  o.number("pictures", job.pictures);
  if (job.exports) {
    o.key("export");
    writeExport(out, *job.exports);
  } else {
    o.null("export");
  }
  o.close();
}

void writeLink(std::string& out, const config::Link& link) {
  ObjectText o(out);
  o.text("job_id", link.JobID);
  o.text("reference", link.Reference);
  o.text("name", link.Name);
  o.text("pushed_at", formatRFC3339Nano(link.PushedAt));
  o.close();
}

}  // namespace

std::string stateText(const State& s) {
  std::string out;
  out.reserve(1024);
  ObjectText o(out);
  o.text("version", s.version);
  o.boolean("connected", s.connected);
  o.text("account", s.account);
  o.text("source", s.source);
  o.text("program", s.program);
  if (s.job) {
    o.key("job");
    writeJob(out, *s.job);
  } else {
    o.null("job");
  }
  if (s.link) {
    o.key("link");
    writeLink(out, *s.link);
  } else {
    o.null("link");
  }
  o.text("read_error", s.read_error);
  if (s.installed.empty()) {
    o.null("installed");
  } else {
    o.key("installed") += '[';
    for (size_t i = 0; i < s.installed.size(); ++i) {
      if (i > 0) out += ',';
      o.appendQuoted(s.installed[i]);
    }
    out += ']';
  }
  o.close();
  return out;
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
