#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace kl::sys {

// Names through which the program's processes in one user session find each other:
// named mutexes (one copy of a role per user) and top-level windows by class.
class Instances {
 public:
  virtual ~Instances() = default;

  // Creates the named mutex, not owned, and holds it while this object lives. True
  // when this call made it; false when it existed already (another copy runs).
  virtual Result<bool> claim(const std::string& mutex) = 0;

  // Whether the named mutex exists (some process holds it).
  virtual bool exists(const std::string& mutex) = 0;

  // Whether a top-level window of this class exists.
  virtual bool windowExists(const std::string& windowClass) = 0;

  // Posts a close request to one top-level window of this class; false when none exists.
  virtual bool postClose(const std::string& windowClass) = 0;

  // Makes the named signal that another process raises with `raise`, and holds it while
  // this object lives; a request left for an earlier holder is cleared. False when it
  // cannot be made: `waitFor` then only waits.
  virtual bool listen(const std::string& signal) = 0;

  // Raises the named signal; false when no process listens for it.
  virtual bool raise(const std::string& signal) = 0;

  // Waits up to `timeout` for a signal this object listens for; true when it was raised.
  virtual bool waitFor(const std::string& signal, std::chrono::milliseconds timeout) = 0;
};

}  // namespace kl::sys
