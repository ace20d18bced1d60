#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "mozaik/install.h"
#include "sys/clock.h"
#include "sys/desktop.h"

namespace kl::pill {

// Where the jobs come from: Mozaik's install on this PC, read afresh on each call. One
// finder serves every call, so a drive that did not answer is not looked at again
// while it still waits.
using JobList = std::function<Result<std::vector<mozaik::Job>>()>;
Result<std::vector<mozaik::Job>> installedJobs(mozaik::Finder& finder);

// The job that a Mozaik window title names ("... (Job:<name>)"), found among the
// listed jobs by name ignoring letter case; none when the title names none or the
// jobs cannot be listed.
std::optional<mozaik::Job> jobInTitle(std::string_view title, const JobList& jobs);

using ClickAction = std::function<void(const mozaik::Job&)>;

// Where the job of this name is, or would be once saved; empty when Mozaik is not found.
using JobFolder = std::function<std::string(std::string_view name)>;

// The name that a Mozaik window title gives after "(Job:", untrimmed; none when it
// names no job.
std::optional<std::string_view> nameInTitle(std::string_view title);

// Window events the button follows, as Windows numbers them (checked against its
// headers where the hooks are set).
namespace event {
inline constexpr uint32_t kForeground = 0x0003;
inline constexpr uint32_t kMinimizeStart = 0x0016;
inline constexpr uint32_t kMinimizeEnd = 0x0017;
inline constexpr uint32_t kDestroyed = 0x8001;
inline constexpr uint32_t kLocationChanged = 0x800B;
inline constexpr uint32_t kNameChanged = 0x800C;
// The object of an event that is the window itself, not one of its parts.
inline constexpr long kWholeWindow = 0;
}  // namespace event

// The button on Mozaik's window: follows the window in front and shows the button on
// a Mozaik window whose title names a job, hides it everywhere else.
class Watcher {
 public:
  Watcher(sys::Desktop& desktop, sys::Clock& clock, JobList jobs, JobFolder jobFolder, ClickAction onClick,
          sys::Window button);
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher() { unhookHost(); }

  // Looks at the window in front and shows, moves or hides the button.
  void update();
  // Hides the button and forgets the host.
  void hide();
  void unhookHost();
  // Whether the process is Mozaik, by its program's name; kept per process, which is
  // told apart by its id and its start.
  bool isMozaik(const sys::Process& process);

  // A window event from one of the hooks.
  void onEvent(uint32_t event, sys::Window window, long object);
  // The names changed in the folder of the job that the window in front names and that
  // could not be found: a new job's first room file may have come.
  void onFolderChanged();
  // The pointer on the button.
  void onMouseMove();
  void onMouseLeave();
  void onLeftUp();
  void onRightUp();
  // Opens the job last found, as a click does but without the click interval. False
  // when no job was found or clicks do nothing.
  bool openLastJob();

  bool shown() const { return shown_; }
  sys::Window host() const { return host_; }
  double scale() const { return scale_; }
  bool hover() const { return hover_; }
  const mozaik::Job& job() const { return job_; }
  size_t cachedProcesses() const { return mozaikProcesses_.size(); }

 private:
  void paint();
  void stopWatching();

  sys::Desktop& desktop_;
  sys::Clock& clock_;
  JobList jobs_;
  JobFolder jobFolder_;
  ClickAction onClick_;
  sys::Window hwnd_;
  sys::Window seen_ = 0;
  sys::Window host_ = 0;
  // The window in front whose title `title_` names no job, or whose job was found but
  // whose frame has no room for the button; 0 once hidden for any other reason.
  sys::Window jobless_ = 0;
  sys::Window tooNarrow_ = 0;
  sys::Process hostProcess_;
  sys::Hook hostHook_ = 0;
  mozaik::Job job_;
  std::string title_;
  double scale_ = 1.0;
  bool hover_ = false;
  bool tracking_ = false;
  sys::Process dismissed_;  // the Mozaik process on which the user hid the button
  bool shown_ = false;
  bool watching_ = false;  // a job folder is watched for its first room file
  std::optional<sys::Clock::Time> clickedAt_;
  std::map<std::pair<uint32_t, uint64_t>, bool> mozaikProcesses_;
};

}  // namespace kl::pill
