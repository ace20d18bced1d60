#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "api/client.h"
#include "app/push_progress.h"
#include "app/records.h"
#include "app/source.h"
#include "base/context.h"
#include "base/error.h"

namespace kl::app {

// The most pictures one push carries, and the most bytes of a job file or archive.
inline constexpr int kMostPictures = 40;
inline constexpr std::int64_t kMostJobBytes = 40 * 1024 * 1024;

// A push of the open job: taken under the App lock, sent without it, so a refresh
// during the push changes nothing that is on its way.
struct Outgoing {
  std::string key;  // what the job's link is saved under
  // Tells `progress` the stages before the sending; the client tells it the sending.
  std::function<Result<api::PushResult>(const Context& ctx, const api::Client& client, const std::string& jobID,
                                        PushProgress& progress)>
      send;
};

// One design program the App reads the open job from. Each source owns what it read
// last; the App calls every operation whose name ends in Locked with its lock held.
class JobSource {
 public:
  virtual ~JobSource() = default;

  virtual Source kind() const = 0;

  // The job the launch names (a Mozaik job folder).
  virtual void pickLocked(std::string job) = 0;

  // Reads the open job again from a clean slate; failures end in the read error.
  // Takes `appLock` and holds it to the end of the read; only reads that touch
  // none of the source's state come before.
  virtual void refresh(const Context& ctx, std::mutex& appLock) = 0;

  // The program as the page names it ("Cabinet Vision 2024"); empty when unknown.
  virtual std::string programLocked() const = 0;
  // Why there is no job, as a sentence; empty when there is one.
  virtual std::string readErrorLocked() const = 0;
  // The open job as the page shows it with the saved Mozaik export `choices`;
  // nothing when there is none.
  virtual std::optional<CVJob> openJobLocked(const config::MozaikOptions& choices) const = 0;
  // The link key of a job that openJobLocked gave.
  virtual std::string keyLocked(const CVJob& job) const = 0;
  // The push of the open job, or the sentence that says there is none to push.
  virtual Result<Outgoing> outgoingLocked() const = 0;
};

}  // namespace kl::app
