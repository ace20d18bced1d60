/*
 * Decodes PNG bytes into packed RGB rows, blending any alpha over white. decodePng checks the size
 * and the completeness of the file, then picks a path: inflateRows streams the common kinds
 * through zlib and undoes the row filters itself, and portable hands the rest to stb_image. The
 * functions that walk the chunks rely on one layout: four bytes of length, four of type, the data,
 * and four of checksum. A step to the next chunk is therefore 12 plus the length.
 */
#include "mozaik/png_decode.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <stb/stb_image.h>
#include <zlib.h>

#include "mozaik/jpeg_codec.h"

namespace kl::mozaik {
namespace {

constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";

// Reads four bytes, highest first, so 00 00 01 02 gives 258. The caller makes sure that they
// exist. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the
// result.
std::uint32_t be32(std::string_view file, size_t at) {
  std::uint32_t v = 0;
  for (size_t i = at; i < at + 4; ++i) v = (v << 8) | static_cast<unsigned char>(file[i]);
  return v;
}

struct Header {
  // 64 bits wide, since the file's unsigned 32-bit sides may not fit an int.
  std::int64_t w = 0, h = 0;
  int depth = 0, colour = 0, interlace = 0;
};

// What the header chunk claims. The portable decoder refuses some huge PNGs as an
// unknown format, which would hide the reason.
bool readHeader(std::string_view file, Header& h) {
  // 33 bytes are the signature (8) and a whole IHDR chunk (12 + 13), so each fixed offset below
  // lies inside the file.
  if (file.size() < 33 || !file.starts_with(kSignature) || file.substr(12, 4) != "IHDR") return false;
  h.w = be32(file, 16);
  h.h = be32(file, 20);
  h.depth = static_cast<unsigned char>(file[24]);
  h.colour = static_cast<unsigned char>(file[25]);
  h.interlace = static_cast<unsigned char>(file[28]);
  return true;
}

// Whether a PNG marks a colour as transparent (a tRNS chunk before its pixels). The
// portable decoder's header check does not count that as alpha for grey and RGB.
bool hasTransparency(std::string_view file) {
  for (size_t at = 8; at + 8 <= file.size();) {
    std::string_view type = file.substr(at + 4, 4);
    if (type == "tRNS") return true;
    if (type == "IDAT") return false;
    // Widened to 64 bits before adding, as 12 plus a length near 2^32 would wrap in 32 bits and
    // send the walk backwards.
    at += 12 + std::uint64_t{be32(file, at)};
  }
  return false;
}

// Whether every chunk is there whole, with its checksum, up to and including IEND.
// A file cut after its pixels is still a file cut short, whichever decoder reads it.
bool endsWhole(std::string_view file) {
  for (size_t at = kSignature.size(); at + 12 <= file.size();) {
    const std::uint64_t length = be32(file, at);
    // The 12 includes the checksum, so a chunk cut within its last four bytes fails as well.
    if (at + 12 + length > file.size()) return false;
    if (file.substr(at + 4, 4) == "IEND") return true;
    at += 12 + length;
  }
  return false;
}

// Bytes a pixel of an 8-bit PNG of this colour type takes; 0 for a palette or an
// unknown type.
int channelsOf(int colour) {
  switch (colour) {
    case 0:
      return 1;
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 0;
  }
}

std::uint8_t over(unsigned value, unsigned alpha) {
  // Adding 127 before the division rounds to the nearest value: 10 at alpha 100 gives (1000 +
  // 39525 + 127) / 255 = 159, where plain division gives 158. Opaque pixels keep their value and
  // fully transparent ones become 255.
  return static_cast<std::uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

// Undoes a row's filter in place; false for an unknown filter.
bool unfilter(int filter, std::uint8_t* row, const std::uint8_t* prior, size_t length, size_t bpp) {
  // Both rows start after their filter byte, and `prior` must already be unfiltered. bpp is the
  // distance to the same channel of the pixel on the left; sums wrap at 256, as PNG filters
  // require.
  switch (filter) {
    case 0:
      return true;
    case 1:
      // Runs left to right because each byte needs its left neighbour already restored. The first
      // pixel has none and stays as it is.
      for (size_t i = bpp; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (size_t i = 0; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
      return true;
    case 3:
      for (size_t i = 0; i < length; ++i) {
        // The sum is formed in unsigned, beyond 8 bits: 200 on the left and 100 above average to
        // 150.
        unsigned left = i >= bpp ? row[i - bpp] : 0;
        row[i] = static_cast<std::uint8_t>(row[i] + (left + prior[i]) / 2);
      }
      return true;
    case 4:
      for (size_t i = 0; i < length; ++i) {
        int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
        // Predicts from whichever of left, above and upper left lies closest to a + b - c, ties
        // going to left, then above. With a = 10, b = 20, c = 10 the target is 20, so b is used.
        // The encoder chose by the same order, so changing it would corrupt pixels.
        int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        row[i] = static_cast<std::uint8_t>(row[i] + predicted);
      }
      return true;
    default:
      return false;
  }
}

// One row of pixels as RGB over white.
void toRgb(const std::uint8_t* row, int channels, std::int64_t w, std::uint8_t* out) {
  // The default case is four channels, RGB with alpha; inflateRows is called only with 1 to 4.
  switch (channels) {
    case 1:
      for (std::int64_t x = 0; x < w; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = row[x];
      break;
    case 2:
      for (std::int64_t x = 0; x < w; ++x)
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = over(row[2 * x], row[2 * x + 1]);
      break;
    case 3:
      std::memcpy(out, row, static_cast<size_t>(w) * 3);
      break;
    default:
      for (std::int64_t x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) out[3 * x + c] = over(row[4 * x + c], row[4 * x + 3]);
      }
  }
}

// The members depend on their order: z is zeroed before inflateInit reads it for `ready`. The
// destructor ends the stream on every return path, but only if it was started.
struct Inflater {
  z_stream z{};
  bool ready = inflateInit(&z) == Z_OK;
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
};

// Rows and IDAT chunks need not line up, so the zlib state, `filled` and `y` carry over from chunk
// to chunk. The caller has already limited w * h, which keeps the size products in range.
Result<Size> inflateRows(std::string_view file, const Header& h, int channels, Block& rgb) {
  const size_t rowBytes = static_cast<size_t>(h.w) * channels;
  std::uint8_t* out = rgb.get(static_cast<size_t>(h.w * h.h) * 3);
  std::vector<std::uint8_t> rows;
  Inflater inflater;
  if (out == nullptr || !inflater.ready) return fail("decode picture: not enough memory for {} by {} pixels", h.w, h.h);
  // Two rows, each with its filter byte in front. The zeros serve as the row above the first one,
  // which the filters expect to be blank.
  rows.assign(2 * (rowBytes + 1), 0);
  std::uint8_t* row = rows.data();
  std::uint8_t* prior = rows.data() + rowBytes + 1;
  size_t filled = 0;
  std::int64_t y = 0;
  z_stream& z = inflater.z;
  for (size_t at = 8; y < h.h && at + 12 <= file.size();) {
    const std::uint64_t length = be32(file, at);
    std::string_view type = file.substr(at + 4, 4);
    if (type == "IEND" || at + 12 + length > file.size()) break;
    if (type == "IDAT") {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + at + 8));
      z.avail_in = static_cast<uInt>(length);
      while (z.avail_in > 0 && y < h.h) {
        z.next_out = row + filled;
        // Asks only for the rest of the current row, so inflate can't run into the next. An RGB
        // row 100 pixels wide takes 301 bytes; if a chunk ends after 120, the next one is asked
        // for 181.
        z.avail_out = static_cast<uInt>(rowBytes + 1 - filled);
        int status = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR only means that inflate could make no progress with this input, so it isn't
        // treated as damage.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
          return fail("decode picture: the PNG's pixels are damaged");
        }
        filled = rowBytes + 1 - z.avail_out;
        if (filled == rowBytes + 1) {
          if (!unfilter(row[0], row + 1, prior + 1, rowBytes, static_cast<size_t>(channels))) {
            return fail("decode picture: the PNG's pixels are damaged");
          }
          toRgb(row + 1, channels, h.w, out + y * h.w * 3);
          // The restored row becomes `prior` for the next, and the older buffer is reused. This
          // has to follow toRgb, which reads `row`.
          std::swap(row, prior);
          filled = 0;
          ++y;
        }
        if (status != Z_OK) break;  // the stream ended, or this chunk is used up
      }
    }
    at += 12 + length;
  }
  if (y < h.h) return fail("decode picture: the file ends before the picture does");
  return Size{static_cast<int>(h.w), static_cast<int>(h.h)};
}

struct StbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

Result<Size> portable(std::string_view file, Block& rgb) {
  const auto* bytes = reinterpret_cast<const stbi_uc*>(file.data());
  const int length = static_cast<int>(file.size());
  int w = 0, h = 0, channels = 0;
  // Reads only the header, so that the size limit applies before stb_image allocates the pixels.
  if (!stbi_info_from_memory(bytes, length, &w, &h, &channels)) {
    return fail("decode picture: {}", stbi_failure_reason());
  }
  if (w <= 0 || h <= 0) return fail("empty picture");
  if (static_cast<std::int64_t>(w) * h > kMostPixels) return fail(tooManyPixels(w, h));
  // With alpha of any sort four channels are requested, so that a tRNS colour arrives as alpha and
  // can be blended.
  const bool alpha = channels == 2 || channels == 4 || hasTransparency(file);
  int decodedW = 0, decodedH = 0, decodedChannels = 0;
  std::unique_ptr<stbi_uc, StbFree> pixels(
      stbi_load_from_memory(bytes, length, &decodedW, &decodedH, &decodedChannels, alpha ? 4 : 3));
  if (!pixels) return fail("decode picture: {}", stbi_failure_reason());
  if (decodedW != w || decodedH != h) return fail("decode picture: its size changed while it was read");
  const std::int64_t count = static_cast<std::int64_t>(w) * h;
  // Leaves the RGB bytes packed at the front of the buffer, so the copy below is the same with and
  // without alpha.
  if (alpha) flattenOnWhite(pixels.get(), count);
  std::uint8_t* out = rgb.get(static_cast<size_t>(count) * 3);
  if (out == nullptr) return fail("decode picture: not enough memory for {} by {} pixels", w, h);
  std::memcpy(out, pixels.get(), static_cast<size_t>(count) * 3);
  return Size{w, h};
}

}  // namespace

Result<Size> decodePng(std::string_view file, Block& rgb) {
  Header h;
  const bool known = readHeader(file, h);
  // Each side may be up to 2^32 - 1, so the product is not formed.
  if (known && h.w > 0 && h.h > kMostPixels / h.w) return fail(tooManyPixels(h.w, h.h));
  // Bytes without the PNG signature skip this test and end up in portable.
  if (file.starts_with(kSignature) && !endsWhole(file)) {
    return fail("decode picture: the file ends before the picture does");
  }
  const int channels = channelsOf(h.colour);
  // `known` matters here: an unread header is all zeros, and colour 0 counts as one channel.
  if (known && h.w > 0 && h.h > 0 && h.depth == 8 && channels > 0 && h.interlace == 0 && !hasTransparency(file)) {
    return inflateRows(file, h, channels, rgb);
  }
  return portable(file, rgb);
}

}  // namespace kl::mozaik
