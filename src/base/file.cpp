/*
 * Reads, writes, appends to and replaces whole files, and tells when one was last modified, once
 * with Windows calls and once with POSIX ones. In both halves a File owns the open handle,
 * writeAll repeats until all data is taken, and write serves both the durable and the plain
 * variant, which differ only in the flush. Failures come back as the system's last error, which is
 * fetched before File's destructor closes the handle and could change it. modifiedTime alone gives
 * no reason, just an empty result.
 */
#include "base/file.h"

#include <chrono>
#include <cstdint>
#include <system_error>

#include "base/system_error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#endif

namespace kl {

#ifdef _WIN32

namespace {

// Closes the file handle on every way out.
struct File {
  HANDLE h;
  explicit File(HANDLE handle) : h(handle) {}
  // A copy would close the same handle twice.
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

Result<> writeAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    // WriteFile takes a 32-bit count, so data goes in pieces of at most 1 GiB: 2.5 GiB takes at
    // least three calls.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, data.data(), chunk, &written, nullptr)) return fail(lastSystemError());
    data.remove_prefix(written);
  }
  return {};
}

Result<> write(const std::filesystem::path& path, std::string_view data, bool flush) {
  // Empties an existing file at once, so a failure later on leaves it short. Others may read it
  // meanwhile, but not open it for writing.
  File f(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     nullptr));
  if (!f.ok()) return fail(lastSystemError());
  if (auto r = writeAll(f.h, data); !r) return r;
  // Must come before the handle closes; it returns once the system has passed its buffers to the
  // device.
  if (flush && !FlushFileBuffers(f.h)) return fail(lastSystemError());
  return {};
}

}  // namespace

Result<std::string> readFile(const std::filesystem::path& path) {
  // Shares everything, so reading a file does not stop others from writing, renaming or deleting
  // it.
  File f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.ok()) return fail(lastSystemError());
  std::string out;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(f.h, buffer, sizeof buffer, &got, nullptr)) return fail(lastSystemError());
    // Success with no bytes is the end of the file. The size is not asked beforehand, so a file
    // that grows meanwhile is read to the end it has by then.
    if (got == 0) return out;
    out.append(buffer, got);
  }
}

Result<> writeFileDurably(const std::filesystem::path& path, std::string_view data) { return write(path, data, true); }
Result<> writeFile(const std::filesystem::path& path, std::string_view data) { return write(path, data, false); }

Result<> replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without the flag that allows copying, a move to another volume fails. Write-through holds the
  // return until the move is on disk.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(lastSystemError());
  }
  return {};
}

// Creates the file if it is missing. Data over 1 GiB takes several writes, between which another
// writer's may land.
Result<> appendToFile(const std::filesystem::path& path, std::string_view data) {
  // Append-only access makes every write land at the end, whoever else is writing.
  File f(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.ok()) return fail(lastSystemError());
  return writeAll(f.h, data);
}

std::optional<Nanoseconds> modifiedTime(const std::filesystem::path& path) {
  // The C runtime's file times, under std::filesystem here, stop at whole seconds.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  constexpr int64_t ticksFrom1601To1970 = 116'444'736'000'000'000;
  // The time comes as two unsigned 32-bit halves, counted in steps of 100 ns.
  int64_t ticks =
      (static_cast<int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  int64_t since1970 = ticks - ticksFrom1601To1970;
  // Tested before the multiplication, which would overflow. A time 10,000,000 ticks after 1970
  // passes and becomes 1,000,000,000 ns, one second.
  if (since1970 > INT64_MAX / 100 || since1970 < INT64_MIN / 100) return std::nullopt;  // beyond 1678 to 2262
  return Nanoseconds(std::chrono::nanoseconds(since1970 * 100));
}

#else

namespace {

// The POSIX counterpart: it owns a descriptor, for which 0 is valid and a negative number means
// that open failed.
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

Result<> writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // May take only part of the data, so the loop goes on with the rest. A signal that interrupts
    // it before any byte is written is no failure, and the call is repeated.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(lastSystemError());
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<> write(const std::filesystem::path& path, std::string_view data, bool flush) {
  // A new file is open to its owner alone, while an existing one keeps its mode and loses its
  // content. O_CLOEXEC keeps the descriptor out of programs started by exec.
  File f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!f.ok()) return fail(lastSystemError());
  if (auto r = writeAll(f.fd, data); !r) return r;
  if (flush && ::fsync(f.fd) != 0) return fail(lastSystemError());
  return {};
}

}  // namespace

Result<std::string> readFile(const std::filesystem::path& path) {
  File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.ok()) return fail(lastSystemError());
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(lastSystemError());
    }
    // Zero is the end of the file, an empty file included, which gives an empty string and no
    // error.
    if (n == 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

Result<> writeFileDurably(const std::filesystem::path& path, std::string_view data) { return write(path, data, true); }
Result<> writeFile(const std::filesystem::path& path, std::string_view data) { return write(path, data, false); }

Result<> replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Puts the new file in place of the old in one step, so whoever opens the name finds one or the
  // other. Both paths must be on the same file system.
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(lastSystemError());
  return {};
}

Result<> appendToFile(const std::filesystem::path& path, std::string_view data) {
  // O_APPEND moves to the end as part of each write, so a position read earlier cannot overwrite
  // what others added.
  File f(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!f.ok()) return fail(lastSystemError());
  return writeAll(f.fd, data);
}

std::optional<Nanoseconds> modifiedTime(const std::filesystem::path& path) {
  std::error_code ec;
  // The overload with an error code does not throw; a missing file gives an empty result.
  std::filesystem::file_time_type t = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  // The file clock may count from another epoch, so it is converted to system time first.
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(t));
}

#endif

}  // namespace kl
