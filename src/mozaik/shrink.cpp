/*
 * Shrinks RGB pictures by averaging boxes of source pixels, and flattens RGBA onto white.
 * outputSize works out the dimensions, and boxAverage divides the output rows into bands and runs
 * shrinkRows on each, in threads where it can. The bands read the same source but write separate
 * rows, so they need no lock.
 */
#include "mozaik/shrink.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace kl::mozaik {

Size outputSize(Size picture, int maxSide) {
  std::int64_t longer = std::max(picture.w, picture.h);
  if (longer <= maxSide) return picture;
  // Multiplies in 64 bits before dividing. With maxSide 1000, 4000 by 3000 becomes 1000 by 750,
  // and 5000 by 2 would round down to a height of 0, which the minimum lifts to 1.
  auto scale = [&](std::int64_t side) { return static_cast<int>(std::max<std::int64_t>(1, side * maxSide / longer)); };
  return {scale(picture.w), scale(picture.h)};
}

void flattenOnWhite(std::uint8_t* pixels, std::int64_t count) {
  // Works in place from front to back: pixel i is read at byte 4i and written at 3i, so a write
  // lands only on bytes already used. Going backwards would overwrite pixels not yet read.
  for (std::int64_t i = 0; i < count; ++i) {
    const std::uint8_t* in = pixels + i * 4;
    std::uint8_t* out = pixels + i * 3;
    unsigned a = in[3];
    for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>((in[c] * a + 255 * (255 - a) + 127) / 255);
  }
}

namespace {

// Output rows [first, last) of the box average.
void shrinkRows(const std::uint8_t* rgb, Size from, Size to, std::uint8_t* out, std::int64_t first, std::int64_t last) {
  const std::int64_t W = from.w, H = from.h, w = to.w, h = to.h;
  std::vector<std::uint64_t> columns(static_cast<size_t>(W * 3));  // sums over the box's rows
  for (std::int64_t y = first; y < last; ++y) {
    std::int64_t y0 = y * H / h;
    // A box ends where the next begins: 10 rows to 4 gives 0-2, 2-5, 5-7 and 7-10. The minimum of
    // one row keeps a box from being empty, and the count below from being 0, when the output is
    // the larger.
    std::int64_t y1 = std::max((y + 1) * H / h, y0 + 1);
    std::ranges::fill(columns, 0);
    for (std::int64_t sy = y0; sy < y1; ++sy) {
      const std::uint8_t* row = rgb + sy * W * 3;
      for (std::int64_t i = 0; i < W * 3; ++i) columns[i] += row[i];
    }
    std::uint8_t* dst = out + y * w * 3;
    for (std::int64_t x = 0; x < w; ++x) {
      std::int64_t x0 = x * W / w;
      std::int64_t x1 = std::max((x + 1) * W / w, x0 + 1);
      auto count = static_cast<std::uint64_t>((x1 - x0) * (y1 - y0));
      for (int c = 0; c < 3; ++c) {
        std::uint64_t sum = 0;
        for (std::int64_t sx = x0; sx < x1; ++sx) sum += columns[sx * 3 + c];
        dst[x * 3 + c] = static_cast<std::uint8_t>(sum / count);
      }
    }
  }
}

}  // namespace

void boxAverage(const std::uint8_t* rgb, Size from, Size to, std::uint8_t* out, unsigned threads) {
  const std::int64_t h = to.h;
  // At least one band, even for 0 threads, and no more bands than rows. `to.h` must be at least 1,
  // as clamp needs its bounds in order.
  const std::int64_t bands = std::clamp<std::int64_t>(threads, 1, h);
  // Neighbouring bands share their bound, so no row is missed or done twice: 10 rows in 3 bands
  // give 0-3, 3-6 and 6-10.
  auto band = [&](std::int64_t b) { shrinkRows(rgb, from, to, out, h * b / bands, h * (b + 1) / bands); };
  std::vector<std::thread> running;
  for (std::int64_t b = 1; b < bands; ++b) {
    try {
      running.emplace_back(band, b);
    } catch (const std::system_error&) {
      band(b);  // no thread to be had: this one does the band
    }
  }
  band(0);
  // The threads use this function's locals by reference, so all must finish before it returns.
  for (std::thread& t : running) t.join();
}

}  // namespace kl::mozaik
