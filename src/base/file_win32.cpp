#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "base/file.h"
#include "base/handle_win32.h"
#include "base/system_error.h"

namespace kl {

namespace {

Result<> writeAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB takes
    // at least three writes.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, data.data(), chunk, &written, nullptr)) return fail(lastSystemError());
    data.remove_prefix(written);
  }
  return {};
}

Result<> write(const std::filesystem::path& path, std::string_view data, bool flush) {
  // Others may read the file while it is written, but not write or delete it.
  win32::Handle f(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return fail(lastSystemError());
  if (auto r = writeAll(f.get(), data); !r) return r;
  if (flush && !FlushFileBuffers(f.get())) return fail(lastSystemError());
  return {};
}

}  // namespace

Result<> readFile(const std::filesystem::path& path, std::string& out) {
  // Sharing everything lets the file be read while another process has it open for writing, and
  // does not stop others from renaming or deleting it.
  win32::Handle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return fail(lastSystemError());
  out.clear();
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(f.get(), buffer, sizeof buffer, &got, nullptr)) return fail(lastSystemError());
    // A successful read of zero bytes is the end of the file; an empty file gives empty text.
    if (got == 0) return {};
    out.append(buffer, got);
  }
}

Result<> writeFileDurably(const std::filesystem::path& path, std::string_view data) { return write(path, data, true); }
Result<> writeFile(const std::filesystem::path& path, std::string_view data) { return write(path, data, false); }
Result<> writeOrdinaryFile(const std::filesystem::path& path, std::string_view data) {
  return write(path, data, false);
}

Result<> copyFileDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Sharing for reading only makes the open fail while someone has the file open for writing, and
  // keeps writers out until the copy ends, so the content can't change halfway.
  win32::Handle in(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) return fail(lastSystemError());
  // Share mode 0: nobody else can open the copy before it is complete and closed.
  win32::Handle out(CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return fail(lastSystemError());
  std::string buffer(1 << 20, '\0');
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      return fail(lastSystemError());
    }
    if (got == 0) break;
    if (auto r = writeAll(out.get(), std::string_view(buffer.data(), got)); !r) return r;
  }
  if (!FlushFileBuffers(out.get())) return fail(lastSystemError());
  HANDLE written = out.get();
  // The wrapper lets go before the close by hand, so the handle is closed once and a failure of
  // the close can be reported.
  out.release();
  if (!CloseHandle(written)) return fail(lastSystemError());
  return {};
}

Result<> createDirectories(const std::filesystem::path& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return {};
  DWORD code = GetLastError();
  // This code means that a parent is missing, while a missing last part is what the call creates.
  // The other two tests end the recursion at a root and at a one-part relative name.
  if (code == ERROR_PATH_NOT_FOUND && path.parent_path() != path && !path.parent_path().empty()) {
    if (auto parent = createDirectories(path.parent_path()); !parent) return parent;
    if (CreateDirectoryW(path.c_str(), nullptr)) return {};
    code = GetLastError();
  }
  DWORD attributes = GetFileAttributesW(path.c_str());
  // The name may belong to a plain file, so only the directory attribute turns "already exists"
  // into success.
  if (code == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return {};
  }
  return fail(systemError(code));
}

Result<> replaceFile(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::chrono::milliseconds retryFor) {
  auto until = std::chrono::steady_clock::now() + retryFor;
  for (;;) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    DWORD code = GetLastError();
    bool held = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    if (!held || std::chrono::steady_clock::now() >= until) return fail(systemError(code));
    Sleep(5);
  }
}

Result<> appendToFile(const std::filesystem::path& path, std::string_view data) {
  // Append-only access makes every write land at the end, whoever else is writing.
  win32::Handle f(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return fail(lastSystemError());
  return writeAll(f.get(), data);
}

std::optional<Nanoseconds> modifiedTime(const std::filesystem::path& path) {
  // The C runtime's file times, under std::filesystem here, stop at whole seconds.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  // File times count ticks of 100 ns from 1601; this is the span to 1970 in those ticks
  // (11,644,473,600 seconds).
  constexpr int64_t ticksFrom1601To1970 = 116'444'736'000'000'000;
  // The high half is widened before the shift, which would otherwise push it out of 32 bits.
  int64_t ticks =
      (static_cast<int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  int64_t since1970 = ticks - ticksFrom1601To1970;
  // Compared with the limits divided by 100, because the multiplication below could itself
  // overflow.
  if (since1970 > INT64_MAX / 100 || since1970 < INT64_MIN / 100) return std::nullopt;  // beyond 1678 to 2262
  return Nanoseconds(std::chrono::nanoseconds(since1970 * 100));
}

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path) {
  // No access rights asked: the identity of a running program's file can be read too.
  win32::Handle f(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!f) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(f.get(), &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace kl
