#include "window/posix/launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"

namespace kl::window {
namespace {

// Reads errno, so it must run before another system call can change it.
Error systemError(const char* what) { return errorf("{}: {}", what, std::strerror(errno)); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // The source is left with -1, so each descriptor is closed by one owner only.
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class FdPipe final : public Pipe {
 public:
  FdPipe(Fd toBrowser, Fd fromBrowser) : to_(std::move(toBrowser)), from_(std::move(fromBrowser)) {}

  Result<> write(std::string_view bytes) override {
    // A pipe may take only part of the bytes, so the rest is offered again until none is left.
    while (!bytes.empty()) {
      ssize_t n = ::write(to_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(systemError("write to the browser"));
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  Result<size_t> read(std::span<char> into) override {
    for (;;) {
      ssize_t n = ::read(from_.get(), into.data(), into.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(systemError("read from the browser"));
      return static_cast<size_t>(n);
    }
  }

 private:
  Fd to_;
  Fd from_;
};

class PosixProcess final : public BrowserProcess {
 public:
  PosixProcess(pid_t pid, Fd pidfd, Fd wakeFd, FdPipe pipe)
      : pid_(pid), pidfd_(std::move(pidfd)), wake_(std::move(wakeFd)), pipe_(std::move(pipe)) {}

  ~PosixProcess() override {
    if (!ended_) {
      // The child is reaped after the kill, otherwise it would stay behind as a zombie.
      kill();
      ::waitpid(pid_, nullptr, 0);
    }
  }

  Pipe& pipe() override { return pipe_; }

  bool wait(std::chrono::milliseconds timeout) override {
    if (ended_) return true;
    pollfd fds[2] = {{pidfd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    // poll takes an int, so longer waits are cut to 1 << 30 ms, about 12 days; the caller then
    // sees false, as for a timeout.
    int n = ::poll(fds, 2, static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout.count(), 1 << 30)));
    if (n > 0 && (fds[1].revents & POLLIN)) {
      // Reading sets the counter back to 0, so several wakes since the last wait end just one.
      // Left unread, it would end each later wait at once.
      uint64_t count = 0;
      (void)!::read(wake_.get(), &count, sizeof count);
    }
    if (n > 0 && (fds[0].revents & POLLIN)) {
      ::waitpid(pid_, nullptr, 0);
      ended_ = true;
    }
    return ended_;
  }

  void wake() override {
    uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }

  // Chromium closes its windows and ends on SIGTERM.
  void askToClose() override {
    if (!ended_) ::kill(pid_, SIGTERM);
  }

  void kill() override {
    // After the reaping the system may give the pid to another process.
    if (!ended_) ::kill(pid_, SIGKILL);
  }

  void decorate(const std::string&, int, int) override {}

 private:
  pid_t pid_;
  Fd pidfd_;
  Fd wake_;
  FdPipe pipe_;
  bool ended_ = false;
};

}  // namespace

PosixLauncher::PosixLauncher(std::string program) : program_(std::move(program)) {
  // A browser that ends closes the pipe under a write; that is an error, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
}

Result<std::string> PosixLauncher::find() {
  if (::access(program_.c_str(), X_OK) != 0) return fail(systemError(program_.c_str()));
  return program_;
}

Result<std::unique_ptr<BrowserProcess>> PosixLauncher::start(const std::string& program,
                                                             const std::vector<std::string>& switches) {
  int toBrowser[2];
  int fromBrowser[2];
  // Close-on-exec keeps these descriptors out of other programs this process starts; the browser
  // gets its ends through the copies made in the child.
  if (::pipe2(toBrowser, O_CLOEXEC) != 0) return fail(systemError("pipe"));
  Fd browserReads(toBrowser[0]), weWrite(toBrowser[1]);
  if (::pipe2(fromBrowser, O_CLOEXEC) != 0) return fail(systemError("pipe"));
  Fd weRead(fromBrowser[0]), browserWrites(fromBrowser[1]);
  Fd wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wakeFd.get() < 0) return fail(systemError("eventfd"));

  std::vector<std::string> args = {program};
  args.insert(args.end(), switches.begin(), switches.end());
  std::vector<char*> argv;
  // argv points into the strings of args, which must not change from here on. Both are built
  // before the fork because the child of a threaded process should not allocate memory.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) return fail(systemError("fork"));
  if (pid == 0) {
    // Above every descriptor first, so that neither lands on 3 or 4 too early.
    int r = ::fcntl(browserReads.get(), F_DUPFD, 10);
    int w = ::fcntl(browserWrites.get(), F_DUPFD, 10);
    // dup2 leaves close-on-exec off on the new descriptor, so 3 and 4 survive execv. Were the
    // pipe's ends copied directly, filling 3 could overwrite the other end if it happened to be 3
    // itself.
    if (r < 0 || w < 0 || ::dup2(r, 3) < 0 || ::dup2(w, 4) < 0) ::_exit(127);
    ::close_range(5, ~0u, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.get() < 0) {
    // Taken now, since kill and waitpid may overwrite errno.
    Error e = systemError("pidfd_open");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail(std::move(e));
  }
  // The child has its own copies. If this process kept browserWrites open, reading would never
  // report the end of the pipe after the browser is gone.
  browserReads.reset();
  browserWrites.reset();
  return std::make_unique<PosixProcess>(pid, std::move(pidfd), std::move(wakeFd),
                                        FdPipe(std::move(weWrite), std::move(weRead)));
}

bool PosixLauncher::profileHeld(const std::filesystem::path& folder) {
  // Chromium's lock is a link whose target ends in "-<pid>" of the browser holding it.
  char target[256] = {};
  ssize_t n = ::readlink((folder / "SingletonLock").c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  std::string text(target, static_cast<size_t>(n));
  size_t dash = text.rfind('-');
  // The last dash counts because a host name may hold dashes too: "my-host-4711" gives 4711.
  if (dash == std::string::npos) return false;
  pid_t pid = std::atoi(text.c_str() + dash + 1);
  // Signal 0 only asks whether the process exists; EPERM means that it does but belongs to another
  // user.
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

Placement PosixLauncher::centre(int, int) { return {}; }

std::vector<std::string> PosixLauncher::platformSwitches() {
  // Only fatal errors: a display without a desktop session makes it complain a lot.
  std::vector<std::string> switches = {"--log-level=3"};
  // Chromium refuses to start its sandbox as root, which test machines often are.
  if (::geteuid() == 0) switches.push_back("--no-sandbox");
  return switches;
}

}  // namespace kl::window
