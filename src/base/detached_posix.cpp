#include <system_error>
#include <thread>

#include "base/detached.h"

namespace kl {

bool runDetached(std::function<void()> work) {
  std::thread thread;
  try {
    thread = std::thread(std::move(work));
  } catch (const std::system_error&) {
    return false;
  }
  thread.detach();
  return true;
}

}  // namespace kl
