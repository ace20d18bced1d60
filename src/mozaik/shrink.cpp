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

Size decodedSize(Size picture, int step) { return {(picture.w + step - 1) / step, (picture.h + step - 1) / step}; }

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

// How many of the picture's pixels in [first, last) the decoded pixel `i` stands for.
std::int64_t overlap(std::int64_t i, std::int64_t step, std::int64_t first, std::int64_t last) {
  return std::min(last, (i + 1) * step) - std::max(first, i * step);
}

// The decoded columns that one output column averages, with their weights.
struct Columns {
  std::int64_t first = 0;  // the first decoded column
  std::int64_t width = 0;  // the box's width in the picture's pixels
  std::vector<std::uint64_t> weights;
};

// Worked out once for every row: the boxes' columns are the same in each.
std::vector<Columns> columnBoxes(std::int64_t W, std::int64_t w, std::int64_t step) {
  std::vector<Columns> boxes(static_cast<size_t>(w));
  for (std::int64_t x = 0; x < w; ++x) {
    std::int64_t x0 = x * W / w;
    std::int64_t x1 = std::max((x + 1) * W / w, x0 + 1);
    Columns& box = boxes[static_cast<size_t>(x)];
    box.first = x0 / step;
    box.width = x1 - x0;
    for (std::int64_t sx = box.first; sx * step < x1; ++sx) {
      box.weights.push_back(static_cast<std::uint64_t>(overlap(sx, step, x0, x1)));
    }
  }
  return boxes;
}

// Output rows [first, last) of the box average.
void shrinkRows(const std::uint8_t* rgb, Size from, Size to, std::uint8_t* out, std::int64_t step, std::int64_t first,
                std::int64_t last) {
  const std::int64_t H = from.h, w = to.w, h = to.h;
  const std::int64_t stride = decodedSize(from, static_cast<int>(step)).w * 3;
  const std::vector<Columns> boxes = columnBoxes(from.w, w, step);
  std::vector<std::uint64_t> columns(static_cast<size_t>(stride));  // weighted sums over the box's rows
  for (std::int64_t y = first; y < last; ++y) {
    std::int64_t y0 = y * H / h;
    std::int64_t y1 = std::max((y + 1) * H / h, y0 + 1);
    std::ranges::fill(columns, 0);
    for (std::int64_t sy = y0 / step; sy * step < y1; ++sy) {
      const std::uint8_t* row = rgb + sy * stride;
      const auto weight = static_cast<std::uint64_t>(overlap(sy, step, y0, y1));
      for (std::int64_t i = 0; i < stride; ++i) columns[i] += row[i] * weight;
    }
    std::uint8_t* dst = out + y * w * 3;
    for (const Columns& box : boxes) {
      std::uint64_t sum[3] = {};
      const std::uint64_t* column = columns.data() + box.first * 3;
      for (std::uint64_t weight : box.weights) {
        for (int c = 0; c < 3; ++c) sum[c] += column[c] * weight;
        column += 3;
      }
      const auto count = static_cast<std::uint64_t>(box.width * (y1 - y0));
      for (int c = 0; c < 3; ++c) *dst++ = static_cast<std::uint8_t>(sum[c] / count);
    }
  }
}

}  // namespace

void boxAverage(const std::uint8_t* rgb, Size from, Size to, std::uint8_t* out, unsigned threads, int step) {
  const std::int64_t h = to.h;
  const std::int64_t bands = std::clamp<std::int64_t>(threads, 1, h);
  auto band = [&](std::int64_t b) { shrinkRows(rgb, from, to, out, step, h * b / bands, h * (b + 1) / bands); };
  std::vector<std::thread> running;
  for (std::int64_t b = 1; b < bands; ++b) {
    try {
      running.emplace_back(band, b);
    } catch (const std::system_error&) {
      band(b);  // no thread to be had: this one does the band
    }
  }
  band(0);
  for (std::thread& t : running) t.join();
}

}  // namespace kl::mozaik
