#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include "base/file.h"
#include "base/system_error.h"

namespace kl {

namespace {

// Closes the descriptor on every way out.
struct File {
  int fd;
  explicit File(int descriptor) : fd(descriptor) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd >= 0) ::close(fd);
  }
  bool ok() const { return fd >= 0; }
};

// A write may accept only part of the data, so the loop drops what was taken and goes on with the
// rest. On failure the bytes already written stay in the file.
Result<> writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A signal that came before any byte was moved is no failure; the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return fail(lastSystemError());
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<> write(const std::filesystem::path& path, std::string_view data, bool flush, mode_t mode = 0600) {
  File f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!f.ok()) return fail(lastSystemError());
  if (auto r = writeAll(f.fd, data); !r) return r;
  // fsync needs an open descriptor, so it runs before the guard closes the file.
  if (flush && ::fsync(f.fd) != 0) return fail(lastSystemError());
  return {};
}

}  // namespace

Result<> readFile(const std::filesystem::path& path, std::string& out) {
  File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.ok()) return fail(lastSystemError());
  // Cleared only once the file is open, so a failed open leaves the caller's text alone; a failed
  // read leaves the part read so far.
  out.clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(lastSystemError());
    }
    if (n == 0) return {};
    out.append(buffer, static_cast<size_t>(n));
  }
}

Result<> writeFileDurably(const std::filesystem::path& path, std::string_view data) { return write(path, data, true); }
Result<> writeFile(const std::filesystem::path& path, std::string_view data) { return write(path, data, false); }
Result<> writeOrdinaryFile(const std::filesystem::path& path, std::string_view data) {
  return write(path, data, false, 0666);
}

Result<> copyFileDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
  File in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return fail(lastSystemError());
  File out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out.ok()) return fail(lastSystemError());
  std::string buffer(1 << 20, '\0');
  for (;;) {
    ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(lastSystemError());
    }
    if (n == 0) break;
    if (auto r = writeAll(out.fd, std::string_view(buffer.data(), static_cast<size_t>(n))); !r) return r;
  }
  if (::fsync(out.fd) != 0) return fail(lastSystemError());
  // The guard gives up the descriptor first, so that it is closed once only. Closing by hand lets
  // a late write error reach the caller, which the destructor would drop.
  int written = std::exchange(out.fd, -1);
  if (::close(written) != 0) return fail(lastSystemError());
  return {};
}

// Tries the folder itself first and climbs only when a parent is missing. For a/b/c with just a
// present, c fails, the recursion makes b, and c is tried again.
Result<> createDirectories(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int code = errno;
  // The root is its own parent and a one-part relative name has an empty one; both end the
  // recursion.
  if (code == ENOENT && path.parent_path() != path && !path.parent_path().empty()) {
    if (auto parent = createDirectories(path.parent_path()); !parent) return parent;
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    code = errno;
  }
  struct stat st {};
  // EEXIST also comes for a plain file, so stat decides. A folder that another process made in the
  // meantime counts as success.
  if (code == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return fail(systemError(static_cast<uint32_t>(code)));
}

// A rename here replaces a file that others hold open, so there is nothing to wait for.
Result<> replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::chrono::milliseconds) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(lastSystemError());
  return {};
}

Result<> appendToFile(const std::filesystem::path& path, std::string_view data) {
  File f(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!f.ok()) return fail(lastSystemError());
  return writeAll(f.fd, data);
}

std::optional<Nanoseconds> modifiedTime(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::file_time_type t = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(t));
}

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // stat follows symbolic links, so a link gives the identity of its target.
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace kl
