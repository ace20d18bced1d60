#include "pill/watcher.h"

#include <cmath>

#include "base/text.h"
#include "config/log.h"

namespace kl::pill {
namespace {

constexpr double kBaseDpi = 96.0;
// The narrowest Mozaik frame that still has room for the button, at 96 DPI.
constexpr int kLeastWidth = 760;
constexpr int kOffsetFromRight = 70;
constexpr int kOffsetFromTop = 52;
constexpr auto kClickInterval = std::chrono::seconds(2);
constexpr size_t kMostCachedProcesses = 256;

// At 144 DPI the scale is 1.5, so the offset of 70 becomes 105 pixels and 52 becomes 78.
int scaled(int pixels, double scale) { return static_cast<int>(std::lround(pixels * scale)); }

std::string_view lastPathElement(std::string_view path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// How large Mozaik's window shows its content on the screen, 1.0 at 96 DPI: its
// monitor's DPI. One that is not per-monitor aware draws for 96 DPI or for the system's
// and Windows stretches it to that; one that is draws for it, though Wine tells 96 for
// another program's window. Only where the awareness cannot be asked (older Windows)
// does the window's own DPI come first.
double scaleOf(const sys::WindowDpi& dpi) {
  const bool ownFirst = dpi.awareness == sys::DpiAwareness::unknown && dpi.window != 0;
  const unsigned shown = ownFirst || dpi.monitor == 0 ? dpi.window : dpi.monitor;
  return shown == 0 ? 1.0 : shown / kBaseDpi;
}

}  // namespace

// The text between the first "(Job:" of the title's last line and the closing
// parenthesis that ends the title, trailing ASCII white space aside.
std::optional<std::string_view> nameInTitle(std::string_view title) {
  constexpr std::string_view kOpen = "(Job:";
  size_t end = title.size();
  while (end > 0 && isAsciiSpace(title[end - 1])) --end;
  if (end == 0 || title[end - 1] != ')') return std::nullopt;
  size_t close = end - 1;
  size_t lineStart = title.find_last_of("\r\n", close);
  lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  size_t open = title.substr(0, close).find(kOpen, lineStart);
  if (open == std::string_view::npos || open + kOpen.size() >= close) return std::nullopt;
  return title.substr(open + kOpen.size(), close - open - kOpen.size());
}

Result<std::vector<mozaik::Job>> installedJobs(mozaik::Finder& finder) {
  auto install = finder.Find();
  if (!install) return fail(std::move(install.error()));
  return install->Jobs();
}

std::optional<mozaik::Job> jobInTitle(std::string_view title, const JobList& jobs) {
  auto named = nameInTitle(title);
  if (!named) return std::nullopt;
  auto listed = jobs();
  if (!listed) return std::nullopt;
  std::string_view name = trimSpace(*named);
  for (const mozaik::Job& job : *listed) {
    if (equalFold(job.Name, name)) return job;
  }
  return std::nullopt;
}

Watcher::Watcher(sys::Desktop& desktop, sys::Clock& clock, JobList jobs, JobFolder jobFolder, ClickAction onClick,
                 sys::Window button)
    : desktop_(desktop),
      clock_(clock),
      jobs_(std::move(jobs)),
      jobFolder_(std::move(jobFolder)),
      onClick_(std::move(onClick)),
      hwnd_(button) {}

void Watcher::update() {
  sys::Window window = desktop_.foreground();
  if (window != 0 && window == hwnd_) return;
  sys::Process process = window == 0 ? sys::Process{} : desktop_.processOf(window);
  if (window == 0 || !isMozaik(process)) {
    seen_ = 0;
    unhookHost();
    hide();
    return;
  }
  seen_ = window;
  if (process != hostProcess_ || hostHook_ == 0) {
    unhookHost();
    hostHook_ = desktop_.hookProcess(process.id);
    hostProcess_ = process;
  }
  if (process != dismissed_) dismissed_ = {};
  if (desktop_.minimized(window) || !desktop_.visible(window) || process == dismissed_) {
    hide();
    return;
  }

  std::string title = desktop_.title(window);
  // A window that keeps the button hidden is looked at again when its title changes,
  // not on each of its moves: the lookup reads the disk and logs.
  const bool known = title == title_;
  if (known && window == jobless_) return;
  if (!known || (window != host_ && window != tooNarrow_)) {
    jobless_ = tooNarrow_ = 0;
    auto job = jobInTitle(title, jobs_);
    if (!job) {
      if (title != title_) config::Log("Mozaik window {}: no job open", quote(title));
      hide();
      // A job saved for the first time has its folder before its first room file.
      if (auto name = nameInTitle(title)) {
        desktop_.watchFolder(jobFolder_(trimSpace(*name)));
        watching_ = true;
      }
      title_ = std::move(title);
      jobless_ = window;
      return;
    }
    stopWatching();
    if (job->Folder != job_.Folder || window != host_) config::Log("Mozaik window {}: job {}", quote(title), job->Name);
    job_ = std::move(*job);
    title_ = std::move(title);
  }

  auto frame = desktop_.frame(window);
  double scale = scaleOf(desktop_.dpi(window));
  if (!frame || frame->right - frame->left < kLeastWidth * scale) {
    hide();
    tooNarrow_ = window;
    return;
  }
  bool repaint = !shown_ || scale != scale_ || window != host_;
  host_ = window;
  scale_ = scale;
  desktop_.showButtonAt(frame->right - scaled(kOffsetFromRight, scale), frame->top + scaled(kOffsetFromTop, scale));
  shown_ = true;
  if (repaint) paint();
}

void Watcher::hide() {
  if (shown_) {
    desktop_.hideButton();
    shown_ = false;
  }
  host_ = 0;
  stopWatching();
  jobless_ = 0;
  tooNarrow_ = 0;
  hover_ = false;
  tracking_ = false;
}

void Watcher::unhookHost() {
  if (hostHook_ == 0) return;
  desktop_.unhook(hostHook_);
  hostHook_ = 0;
}

bool Watcher::isMozaik(const sys::Process& process) {
  if (process.id == 0) return false;
  std::pair key{process.id, process.started};
  if (auto cached = mozaikProcesses_.find(key); cached != mozaikProcesses_.end()) return cached->second;
  auto image = desktop_.imageName(process.id);
  bool mozaik = image && equalFold(lastPathElement(*image), "Mozaik.exe");
  if (mozaikProcesses_.size() > kMostCachedProcesses) mozaikProcesses_.clear();
  mozaikProcesses_[key] = mozaik;
  return mozaik;
}

void Watcher::onEvent(uint32_t event, sys::Window window, long object) {
  if (event < event::kDestroyed) {
    // Coming to the front, a window without a job is looked at again.
    if (event == event::kForeground) jobless_ = 0;
    update();
    return;
  }
  bool counts = event == event::kDestroyed || event == event::kLocationChanged || event == event::kNameChanged;
  if (counts && object == event::kWholeWindow && window != 0 && window == seen_) update();
}

void Watcher::stopWatching() {
  if (!watching_) return;
  desktop_.watchFolder("");
  watching_ = false;
}

void Watcher::onFolderChanged() {
  if (jobless_ == 0) return;
  jobless_ = 0;  // looked up again
  update();
}

void Watcher::onMouseMove() {
  // One request brings one leave notification, so it is made once per visit of the pointer.
  if (!tracking_) {
    desktop_.trackLeave();
    tracking_ = true;
  }
  if (!hover_) {
    hover_ = true;
    paint();
  }
}

void Watcher::onMouseLeave() {
  tracking_ = false;
  if (hover_) {
    hover_ = false;
    paint();
  }
}

void Watcher::onLeftUp() {
  if (!onClick_ || host_ == 0) return;
  sys::Clock::Time now = clock_.now();
  // Drops the second half of a double click. Dropped clicks do not move clickedAt_, so the two
  // seconds run from the last click that was accepted.
  if (clickedAt_ && now - *clickedAt_ <= kClickInterval) return;
  clickedAt_ = now;
  onClick_(job_);
}

void Watcher::onRightUp() {
  dismissed_ = hostProcess_;
  hide();
}

bool Watcher::openLastJob() {
  if (!onClick_ || job_.Folder.empty()) return false;
  onClick_(job_);
  return true;
}

void Watcher::paint() { desktop_.paintButton(hover_, scale_); }

}  // namespace kl::pill
