#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kl::mozaik {

// Writes a zip archive into memory in one pass: deflated entries without times or
// extra fields, each followed by a data descriptor, then the central directory.
class ZipWriter {
 public:
  // Makes room for an archive of `bytes` bytes, so that it is never moved while it grows.
  void reserve(std::uint64_t bytes) { out_.reserve(bytes); }
  // Starts an entry; `name` is UTF-8 with "/" between folders.
  void begin(std::string_view name);
  // Appends deflated bytes of the current entry.
  void append(std::string_view deflated);
  // Ends the current entry with the CRC-32 and the length of the file's bytes.
  Result<> end(std::uint32_t crc, std::uint64_t size);
  // Writes the central directory; no entry may follow.
  Result<> finish();

  std::uint64_t size() const { return out_.size(); }
  std::string take() && { return std::move(out_); }

 private:
  struct Entry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
  };

  std::string out_;
  std::vector<Entry> entries_;
  std::uint64_t dataStart_ = 0;
};

}  // namespace kl::mozaik
