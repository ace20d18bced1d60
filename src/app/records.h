#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/records.h"
#include "app/push_progress.h"
#include "config/config.h"
#include "mozaik/drawings.h"

namespace kl::app {

// What a Mozaik push carries besides the packed job.
struct Export {
  mozaik::Drawings drawings;
  bool send_drawings = true;
  std::string markup;  // "all", "main" or "none"
  int viewer = 0;      // pictures saved from Mozaik's viewer
  bool send_viewer = true;
  int renders = 0;
  bool send_renders = true;
  int sending = 0;  // what the next push would send
  int most = 0;
};

// The open job as the page shows it, for either program.
struct CVJob {
  std::string name;
  std::string number;
  std::string file;
  int64_t rooms = 0;
  int64_t cabinets = 0;
  int64_t parts = 0;
  int64_t doors = 0;
  int64_t drawers = 0;
  int64_t tops = 0;
  std::optional<bool> optimized;  // Mozaik only
  int pictures = 0;
  std::optional<Export> exports;  // "export" on the page; Mozaik only
};

// What the page reads to draw itself.
struct State {
  std::string version;
  bool connected = false;
  std::string account;
  std::string source;
  std::string program;
  std::optional<CVJob> job;
  std::optional<config::Link> link;
  std::string read_error;
  std::vector<std::string> installed;  // null on the page when empty
};

// A service job offered to the user, and why.
struct Match {
  api::Job job;
  std::string why;  // "number", "name", or empty for search results
};

// What the page shows after a push.
struct Pushed {
  config::Link job;
  int64_t parts = 0;
  int64_t sheets = 0;
  int64_t rows = 0;
  int64_t pictures = 0;
  int64_t drawings = 0;
  bool file_sent = false;
  std::string review_url;
  // Why the link could not be saved, as the user reads it; empty when it was.
  std::string link_error;
};

// JSON with the members in the order the page documents.
nlohmann::ordered_json toJson(const config::Link& link);
nlohmann::ordered_json toJson(const Match& match);
nlohmann::ordered_json toJson(const Pushed& pushed);
nlohmann::ordered_json toJson(const Progress& progress);

// The state as JSON text, written straight from the record: every page asks for it
// every few seconds, and a tree of JSON values costs a hundred small allocations or
// more, each of which takes the heap's one lock that the server's loops share.
// Text that is not valid UTF-8 has U+FFFD in place of each bad byte.
std::string stateText(const State& state);

}  // namespace kl::app
