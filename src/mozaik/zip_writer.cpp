/*
 * Builds a zip archive in one string, front to back, never going back to patch a header. Each file
 * goes through begin, any number of append calls and end; finish then writes the central directory
 * from the entries gathered on the way. CRC and sizes are known only at end, so they follow the
 * data and appear again in the directory. Any failure leaves a partial archive in the string.
 */
#include "mozaik/zip_writer.h"

#include <limits>

namespace kl::mozaik {
namespace {

constexpr std::uint32_t localHeaderSignature = 0x04034b50;
constexpr std::uint32_t dataDescriptorSignature = 0x08074b50;
constexpr std::uint32_t centralHeaderSignature = 0x02014b50;
constexpr std::uint32_t endOfCentralSignature = 0x06054b50;
constexpr std::uint16_t versionDeflate = 20;
constexpr std::uint16_t methodDeflate = 8;
constexpr std::uint16_t flagDataDescriptor = 1 << 3;
constexpr std::uint16_t flagUtf8 = 1 << 11;
constexpr std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();

// Low byte first, as zip stores its numbers; higher bits are dropped silently, so end and finish
// check ranges.
void put16(std::string& out, std::uint64_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put32(std::string& out, std::uint64_t v) {
  put16(out, v & 0xffff);
  put16(out, (v >> 16) & 0xffff);
}

// Readers take a name as UTF-8 only with bit 11; plain printable ASCII needs no flag.
bool needsUtf8Flag(std::string_view name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c > 0x7d) return true;
  }
  return false;
}

}  // namespace

void ZipWriter::begin(std::string_view name) {
  // The offset is taken before the header is written, because the central directory must point at
  // the header and not at the data.
  Entry e{std::string(name), flagDataDescriptor, 0, 0, 0, out_.size()};
  if (needsUtf8Flag(name)) e.flags |= flagUtf8;
  put32(out_, localHeaderSignature);
  put16(out_, versionDeflate);
  put16(out_, e.flags);
  put16(out_, methodDeflate);
  put16(out_, 0);  // time
  put16(out_, 0);  // date
  put32(out_, 0);  // CRC-32, sizes: in the data descriptor
  put32(out_, 0);
  put32(out_, 0);
  put16(out_, name.size());
  put16(out_, 0);  // extra field
  out_.append(name);
  // end subtracts this from the archive's length to get the compressed size, so nothing but this
  // entry's deflated bytes may be appended in between.
  dataStart_ = out_.size();
  entries_.push_back(std::move(e));
}

void ZipWriter::append(std::string_view deflated) { out_.append(deflated); }

Result<> ZipWriter::end(std::uint32_t crc, std::uint64_t size) {
  Entry& e = entries_.back();
  e.crc = crc;
  e.compressed = out_.size() - dataStart_;
  e.size = size;
  // Checked before the descriptor is written: put32 would turn 4294967296 into 0. 0xffff is the
  // longest name whose length fits its 16-bit field.
  if (e.size > max32 || e.compressed > max32 || e.offset > max32 || e.name.size() > 0xffff) {
    return fail("{} is too large for a packed job (4 GB at most)", e.name);
  }
  put32(out_, dataDescriptorSignature);
  put32(out_, e.crc);
  put32(out_, e.compressed);
  put32(out_, e.size);
  return {};
}

Result<> ZipWriter::finish() {
  if (entries_.size() > 0xffff) return fail("a packed job holds at most 65,535 files, not {}", entries_.size());
  // The directory starts where the last descriptor ended; the end record needs this position and
  // the directory's length.
  std::uint64_t start = out_.size();
  for (const Entry& e : entries_) {
    put32(out_, centralHeaderSignature);
    put16(out_, versionDeflate);  // made by: MS-DOS, 2.0
    put16(out_, versionDeflate);
    put16(out_, e.flags);
    put16(out_, methodDeflate);
    put16(out_, 0);
    put16(out_, 0);
    put32(out_, e.crc);
    put32(out_, e.compressed);
    put32(out_, e.size);
    put16(out_, e.name.size());
    put16(out_, 0);  // extra field
    put16(out_, 0);  // comment
    put16(out_, 0);  // disk
    put16(out_, 0);  // internal attributes
    put32(out_, 0);  // external attributes
    put32(out_, e.offset);
    out_.append(e.name);
  }
  std::uint64_t length = out_.size() - start;
  if (start > max32 || length > max32) return fail("the packed job is too large for a zip archive (4 GB at most)");
  put32(out_, endOfCentralSignature);
  put16(out_, 0);
  put16(out_, 0);
  // The count goes in twice: entries on this disk and entries in total, equal for a single-disk
  // archive.
  put16(out_, entries_.size());
  put16(out_, entries_.size());
  put32(out_, length);
  put32(out_, start);
  put16(out_, 0);  // comment
  return {};
}

}  // namespace kl::mozaik
