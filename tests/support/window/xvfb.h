/*
 * Starts an X server in a child process, waits for it to report its display number over a pipe and
 * points DISPLAY at it until destruction, which stops and reaps the child.
 */
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace kl::test {

// An X display of the test's own (Xvfb), named in DISPLAY while the owner lives.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 9);
      ::execlp("Xvfb", "Xvfb", "-displayfd", "9", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    char buffer[32] = {};
    // Blocks until the server writes its number: "99\n" becomes ":99". As the parent's write end
    // is closed, a child that fails to start ends the read with 0 bytes, and ready() stays false.
    ssize_t n = ::read(fds[0], buffer, sizeof buffer - 1);
    ::close(fds[0]);
    std::string number(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (!number.empty()) display_.emplace("DISPLAY", ":" + number);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb() {
    display_.reset();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool ready() const { return display_.has_value(); }

 private:
  pid_t pid_ = -1;
  std::optional<ScopedEnv> display_;
};

}  // namespace kl::test
