#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string_view>

#include "base/text.h"
#include "mozaik/jpeg_codec.h"
#include "mozaik/pictures.h"

namespace kl::mozaik {
namespace {

struct Pixels {
  std::int64_t w = 0;
  std::int64_t h = 0;
};

// Reads `n` bytes into `out`; false at the end of the file.
bool readBytes(std::ifstream& in, unsigned char* out, std::streamsize n) {
  in.read(reinterpret_cast<char*>(out), n);
  return in.gcount() == n;
}

std::int64_t be(const unsigned char* b, int n) {
  std::int64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[i];
  return v;
}

std::optional<Pixels> pngSize(std::ifstream& in) {
  std::array<unsigned char, 20> rest{};
  if (!readBytes(in, rest.data(), rest.size())) return std::nullopt;
  // After the signature's last four bytes: the header chunk's length and type, then its sides.
  if (std::string_view(reinterpret_cast<const char*>(rest.data() + 8), 4) != "IHDR") return std::nullopt;
  return Pixels{be(rest.data() + 12, 4), be(rest.data() + 16, 4)};
}

// Walks the segments to the frame header, seeking past the others (a camera's
// metadata may come first and be long).
std::optional<Pixels> jpegSize(std::ifstream& in) {
  constexpr int kMostSegments = 1024;
  for (int i = 0; i < kMostSegments; ++i) {
    unsigned char marker[2];
    if (!readBytes(in, marker, 2) || marker[0] != 0xFF) return std::nullopt;
    while (marker[1] == 0xFF) {
      if (!readBytes(in, marker + 1, 1)) return std::nullopt;
    }
    const unsigned char m = marker[1];
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // no length follows
    unsigned char length[2];
    if (!readBytes(in, length, 2) || be(length, 2) < 2) return std::nullopt;
    const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (frame) {
      unsigned char header[5];
      if (!readBytes(in, header, 5)) return std::nullopt;
      return Pixels{be(header + 3, 2), be(header + 1, 2)};
    }
    if (m == 0xD9 || m == 0xDA) return std::nullopt;  // the end, or pixels, before any frame header
    in.seekg(be(length, 2) - 2, std::ios::cur);
  }
  return std::nullopt;
}

// The picture's size as its header tells, none when it can't be read.
std::optional<Pixels> readSize(const std::string& path) {
  std::ifstream in(pathFromUtf8(path), std::ios::binary);
  unsigned char start[4];
  if (!in || !readBytes(in, start, 4)) return std::nullopt;
  std::optional<Pixels> size;
  if (start[0] == 0xFF && start[1] == 0xD8) {
    in.seekg(2);
    size = jpegSize(in);
  } else if (std::string_view(reinterpret_cast<const char*>(start), 4) == "\x89PNG") {
    in.seekg(4);
    size = pngSize(in);
  }
  if (!size || size->w <= 0 || size->h <= 0) return std::nullopt;
  return size;
}

bool pastTheLimit(Pixels size) { return size.h > kMostPixels / size.w; }

}  // namespace

std::optional<TooManyPixels> Picture::TooLarge() const {
  std::optional<Pixels> size = readSize(Path);
  if (!size || !pastTheLimit(*size)) return std::nullopt;
  return TooManyPixels{size->w, size->h};
}

}  // namespace kl::mozaik
