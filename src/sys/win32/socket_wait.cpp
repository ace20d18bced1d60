/*
 * Waits on a set of sockets with one WSAPoll call, turning each wanted direction into poll flags
 * and writing the answers back into the same entries by index.
 */
#include <winsock2.h>

#include <vector>

#include "base/system_error.h"
#include "sys/socket_wait.h"

namespace kl::sys {

Result<> waitForSockets(std::span<SocketWait> sockets, std::chrono::milliseconds limit) {
  std::vector<WSAPOLLFD> fds(sockets.size());
  for (size_t i = 0; i < sockets.size(); ++i) {
    fds[i] = {static_cast<SOCKET>(sockets[i].socket),
              static_cast<SHORT>((sockets[i].read ? POLLRDNORM : 0) | (sockets[i].write ? POLLWRNORM : 0)), 0};
  }
  // A negative limit waits without end, and zero only looks.
  int ready =
      WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), limit.count() < 0 ? -1 : static_cast<INT>(limit.count()));
  if (ready == SOCKET_ERROR) return fail(wrap(systemError(WSAGetLastError()), "wait for sockets"));
  for (size_t i = 0; i < sockets.size(); ++i) {
    // A broken socket counts as ready in each wanted direction, so the caller's next read or write
    // meets the error.
    bool broken = (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    sockets[i].readable = sockets[i].read && (broken || (fds[i].revents & POLLRDNORM) != 0);
    sockets[i].writable = sockets[i].write && (broken || (fds[i].revents & POLLWRNORM) != 0);
  }
  return {};
}

}  // namespace kl::sys
