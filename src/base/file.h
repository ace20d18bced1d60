#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace kl {

// The whole file into `out`, which keeps its room from an earlier read. A missing
// file gives an error for which isNotFound() is true.
Result<> readFile(const std::filesystem::path& path, std::string& out);

// The whole file.
inline Result<std::string> readFile(const std::filesystem::path& path) {
  std::string out;
  if (auto read = readFile(path, out); !read) return fail(std::move(read.error()));
  return out;
}

// Creates the file or cuts it to nothing, writes `data`, flushes it to the disk and
// closes it. The file is readable and writable by its owner only (0600).
Result<> writeFileDurably(const std::filesystem::path& path, std::string_view data);

// Creates the file or cuts it to nothing and writes `data`, owner-only (0600).
Result<> writeFile(const std::filesystem::path& path, std::string_view data);

// Creates the file or cuts it to nothing and writes `data`, with the permissions a new
// file gets by default (0666 before the user's mask): for files meant to be shared.
Result<> writeOrdinaryFile(const std::filesystem::path& path, std::string_view data);

// Copies the file `from` into `to` (created or cut to nothing), flushed to the disk
// before it is closed. While it is read, `from` is open to other readers only. A
// failure after `to` was created leaves `to` for the caller to delete.
Result<> copyFileDurably(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates the folder and any of its missing parents; a folder already there is fine.
// A failure carries the system's own error.
Result<> createDirectories(const std::filesystem::path& path);

// Renames `from` to `to`, replacing `to` in one step. Windows refuses to replace a
// file that someone holds open (a reader, a virus scanner, a backup): such a refusal
// is tried again until `retryFor` has passed.
Result<> replaceFile(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::chrono::milliseconds retryFor = {});

// Appends `data` in one write to the end of the file, creating it (0600) when
// missing. Appends from several processes at once do not mix within a write.
Result<> appendToFile(const std::filesystem::path& path, std::string_view data);

// The file's last modification time to the system's precision (100 ns on Windows),
// or nothing when its information can't be read.
std::optional<Nanoseconds> modifiedTime(const std::filesystem::path& path);

// What tells a file from every other: its volume and its number there. One file under
// two names (a hard link, another spelling of the path) gives the same identity.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file or folder at `path`, or nothing when it can't be read.
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path);

}  // namespace kl
