/*
 * Waits with poll until a socket is ready or the limit passes, then writes the outcome back into
 * the caller's entries. A time-out is a success with no entry marked ready.
 */
#include <poll.h>

#include <cerrno>
#include <vector>

#include "base/system_error.h"
#include "sys/socket_wait.h"

namespace kl::sys {

Result<> waitForSockets(std::span<SocketWait> sockets, std::chrono::milliseconds limit) {
  std::vector<pollfd> fds(sockets.size());
  for (size_t i = 0; i < sockets.size(); ++i) {
    fds[i] = {static_cast<int>(sockets[i].socket),
              static_cast<short>((sockets[i].read ? POLLIN : 0) | (sockets[i].write ? POLLOUT : 0)), 0};
  }
  int ready;
  do {
    // Any negative limit becomes -1, which waits without end.
    ready = poll(fds.data(), fds.size(), limit.count() < 0 ? -1 : static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return fail(wrap(lastSystemError(), "wait for sockets"));
  for (size_t i = 0; i < sockets.size(); ++i) {
    // A broken socket counts as ready in the directions asked for, so the caller's next read or
    // write meets the error.
    bool broken = (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    sockets[i].readable = sockets[i].read && (broken || (fds[i].revents & POLLIN) != 0);
    sockets[i].writable = sockets[i].write && (broken || (fds[i].revents & POLLOUT) != 0);
  }
  return {};
}

}  // namespace kl::sys
