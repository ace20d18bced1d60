/*
 * Parses a zip archive held in memory into entries with their inflated content. Reading starts at
 * the end record, which gives the place of the central directory; each central record then leads
 * to its local header, data and descriptor. Mismatches are recorded as test failures and the walk
 * goes on, while a read beyond the archive throws std::out_of_range. Entries come back in central
 * directory order.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

// Reads back the archives that packing writes, checking each entry's local header and
// data descriptor against the central directory.
namespace kl::mozaik::testing {

struct ZipEntry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  // The central record's extra field and comment lengths added together, so 0 means that neither
  // is there.
  std::uint16_t extra = 0;
  std::uint32_t crc = 0;
  std::string content;
};

// Reads a little-endian number of up to 4 bytes, last byte first: 50 4b 05 06 gives 0x06054b50.
inline std::uint32_t le(std::string_view s, size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
  return v;
}

inline std::string inflateRaw(std::string_view data, size_t size) {
  std::string out(size, '\0');
  z_stream z{};
  // Negative window bits select raw deflate, without zlib's header and checksum, as zip stores it.
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // The output has exactly the size recorded in the directory. Data that inflates to more cannot
  // reach Z_STREAM_END; data that inflates to less leaves zeros, which the caller's CRC check
  // covers.
  int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the deflate stream";
  return out;
}

inline std::vector<ZipEntry> readZip(std::string_view zip) {
  std::vector<ZipEntry> entries;
  // The end record is 22 bytes long when no comment follows it.
  size_t end = zip.size() - 22;
  EXPECT_EQ(le(zip, end, 4), 0x06054b50u) << "no end record (or an archive comment)";
  size_t count = le(zip, end + 10, 2);
  size_t at = le(zip, end + 16, 4);
  // The directory has to end exactly where the end record starts, with nothing between them.
  EXPECT_EQ(at + le(zip, end + 12, 4), end);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(le(zip, at, 4), 0x02014b50u);
    ZipEntry e;
    e.flags = static_cast<std::uint16_t>(le(zip, at + 8, 2));
    e.method = static_cast<std::uint16_t>(le(zip, at + 10, 2));
    e.time = static_cast<std::uint16_t>(le(zip, at + 12, 2));
    e.date = static_cast<std::uint16_t>(le(zip, at + 14, 2));
    e.crc = le(zip, at + 16, 4);
    // The sizes are taken from here because the local header holds zeros; without them the end of
    // the data would be unknown.
    std::uint32_t compressed = le(zip, at + 20, 4), size = le(zip, at + 24, 4);
    size_t nameLength = le(zip, at + 28, 2);
    e.extra = static_cast<std::uint16_t>(le(zip, at + 30, 2) + le(zip, at + 32, 2));
    size_t local = le(zip, at + 42, 4);
    e.name = std::string(zip.substr(at + 46, nameLength));
    // Moves to the next central record: 46 fixed bytes, then name, extra field and comment. A
    // 12-byte name with neither of the others moves it by 58.
    at += 46 + nameLength + le(zip, at + 30, 2) + le(zip, at + 32, 2);

    // The local header: the same flags and name, zero CRC and sizes, no extra field.
    EXPECT_EQ(le(zip, local, 4), 0x04034b50u);
    EXPECT_EQ(le(zip, local + 6, 2), e.flags);
    EXPECT_EQ(le(zip, local + 14, 4), 0u);
    EXPECT_EQ(le(zip, local + 18, 4), 0u);
    EXPECT_EQ(le(zip, local + 22, 4), 0u);
    EXPECT_EQ(le(zip, local + 28, 2), 0u);
    EXPECT_EQ(zip.substr(local + 30, nameLength), e.name);
    size_t data = local + 30 + nameLength;
    // The descriptor follows the data directly: signature, CRC, compressed size, full size, 4
    // bytes each.
    size_t descriptor = data + compressed;
    EXPECT_EQ(le(zip, descriptor, 4), 0x08074b50u);
    EXPECT_EQ(le(zip, descriptor + 4, 4), e.crc);
    EXPECT_EQ(le(zip, descriptor + 8, 4), compressed);
    EXPECT_EQ(le(zip, descriptor + 12, 4), size);
    e.content = inflateRaw(zip.substr(data, compressed), size);
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(size)), e.crc);
    entries.push_back(std::move(e));
  }
  return entries;
}

inline std::vector<std::string> names(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> out;
  for (const ZipEntry& e : entries) out.push_back(e.name);
  return out;
}

}  // namespace kl::mozaik::testing
