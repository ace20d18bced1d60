/*
 * Checks the picture of the button from the logo's PNG to the finished pixels. decodeLogo turns a
 * PNG into a grid of coverage values, scaleMark averages that grid down to a mark of a given
 * height, and Picture yields the pill with its mark and shadow as premultiplied RGBA. sheet lays
 * several such pictures on grey, and encodePng writes an image as a file that stb_image reads back
 * here. Most checks compare single pixels, read through one helper, with values worked out by hand
 * for a given scale.
 */
#include "pill/picture.h"

#include <array>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "base/file.h"
#include "pill/logo.h"
#include "support/app_data.h"
#include "support/result.h"

namespace kl::pill {
namespace {

using Pixel = std::array<int, 4>;

// Pixels lie row by row, four bytes each: (15, 24) in a picture 66 wide starts at (24 * 66 + 15) *
// 4 = 6396. Nothing checks the range, so x and y must lie inside the image.
Pixel at(const Image& image, int x, int y) {
  const std::uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

constexpr Pixel kGreen{23, 83, 26, 255};
constexpr Pixel kHoverGreen{31, 107, 35, 255};
constexpr Pixel kWhite{255, 255, 255, 255};
constexpr Pixel kClear{0, 0, 0, 0};

struct Box {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const Box&) const = default;
};

// The pixels the mark lightened: more green than the pill's green at that opacity.
Box markedBox(const Image& image) {
  // The edges start inside out, so the first marked pixel sets all four. With no marked pixel the
  // width comes out as minus the image's width, which matches no expected box.
  int left = image.width, top = image.height, right = -1, bottom = -1;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      Pixel p = at(image, x, y);
      // Red decides, as it is the pill's weakest channel and white raises it most. An opaque pill
      // pixel has 23 against a limit of 24; at alpha 128 the limit is 12 + 1 = 13. The shadow has
      // no red at all. This works only for the normal picture: the hover green has 31 and would
      // count as mark.
      if (p[0] <= std::lround(23.0 * p[3] / 255) + 1) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  return {left, top, right - left + 1, bottom - top + 1};
}

TEST(Picture, SizesAndTheMarksPlaceFollowTheScale) {
  struct Case {
    double scale;
    int width, height, margin;
    Box mark;
  };
  // At scale 1 the margin of 10 leaves a pill of 46 x 28. Halves round up, in the margin too: 10 *
  // 1.25 = 12.5 gives 13.
  for (const Case& c : {
           Case{1.0, 66, 48, 10, {20, 18, 26, 12}},
           Case{1.25, 83, 60, 13, {26, 23, 30, 14}},  // 82.5 rounds up
           Case{1.5, 99, 72, 15, {31, 27, 37, 17}},
           Case{2.0, 132, 96, 20, {41, 36, 50, 23}},
       }) {
    SCOPED_TRACE(c.scale);
    Geometry g = geometryAt(c.scale);
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.height, c.height);
    EXPECT_EQ(g.margin, c.margin);
    Image image = Picture(false, c.scale);
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    ASSERT_EQ(image.rgba.size(), static_cast<size_t>(c.width * c.height * 4));
    EXPECT_EQ(markedBox(image), c.mark);
    // The corners lie in the margin, beyond the reach of both the round ends and the shadow.
    for (auto [x, y] : {std::pair{0, 0}, {c.width - 1, 0}, {0, c.height - 1}, {c.width - 1, c.height - 1}}) {
      EXPECT_EQ(at(image, x, y), kClear) << x << "," << y;
    }
  }
}

TEST(Picture, PillMarkAndShadowAtScaleOne) {
  Image image = Picture(false, 1.0);
  EXPECT_EQ(at(image, 15, 24), kGreen);                // inside the left end, left of the mark
  EXPECT_EQ(at(image, 50, 24), kGreen);                // inside the right end, right of the mark
  EXPECT_EQ(at(image, 21, 24), kWhite);                // the mark's stem covers this pixel whole
  EXPECT_EQ(at(image, 33, 47), (Pixel{0, 0, 0, 1}));   // the shadow's last trace
  EXPECT_EQ(at(image, 33, 37), kGreen);                // the pill's lowest row...
  EXPECT_EQ(at(image, 33, 38), (Pixel{0, 0, 0, 77}));  // ...and the shadow under it at 0.3

  // The round ends are smoothed: their outline holds pixels partly covered.
  int partial = 0;
  // Column 10 is the first one inside the margin, and rows 10 to 37 are the pill's full height.
  // The outline of the left end crosses this column.
  for (int y = 10; y < 38; ++y) {
    Pixel p = at(image, 10, y);
    // Shadow pixels have no green and whole ones have 83, so only smoothed pixels of the outline
    // count.
    if (p[1] > 0 && p[1] < 83) ++partial;
  }
  EXPECT_GT(partial, 0);
  // Premultiplied throughout: no colour exceeds its pixel's alpha.
  for (size_t i = 0; i < image.rgba.size(); i += 4) {
    ASSERT_LE(std::max({image.rgba[i], image.rgba[i + 1], image.rgba[i + 2]}), image.rgba[i + 3]) << i / 4;
  }
}

TEST(Picture, PointingAtItChangesOnlyThePillsColour) {
  for (double scale : {1.0, 1.5}) {
    SCOPED_TRACE(scale);
    Image normal = Picture(false, scale);
    Image hover = Picture(true, scale);
    ASSERT_EQ(normal.rgba.size(), hover.rgba.size());
    // A point inside the left end, clear of the mark: x = 15 at scale 1, and 22.5 rounded to 23 at
    // 1.5.
    const int inner = static_cast<int>(std::lround(15 * scale));
    EXPECT_EQ(at(hover, inner, hover.height / 2), kHoverGreen);
    for (int y = 0; y < normal.height; ++y) {
      for (int x = 0; x < normal.width; ++x) {
        Pixel n = at(normal, x, y), h = at(hover, x, y);
        // Equal alpha everywhere means that the shapes of pill, mark and shadow are the same in
        // both pictures.
        ASSERT_EQ(n[3], h[3]) << x << "," << y;
        // Smoothed pixels at the mark's edge blend white with the pill's colour and rightly
        // differ, so only fully white ones are compared.
        if (n == kWhite || n[1] == 0) {  // the mark, the shadow
          EXPECT_EQ(n, h) << x << "," << y;
        }
      }
    }
  }
}

// Values run row by row, and there must be width * height of them, as nothing checks it here.
Coverage grid(int width, int height, std::vector<std::uint8_t> values) { return {width, height, std::move(values)}; }

TEST(Picture, MarkAveragesEachBoxOfTheLogo) {
  struct Case {
    const char* name;
    Coverage logo;
    int height;
    int width;
    std::vector<double> values;  // × 255
  };
  // The width follows from the logo's proportions, rounded: 1 * 2 / 5 = 0.4 gives 0 and so no
  // mark. In "halved" the left box holds 0, 255, 255, 255, hence three quarters. In "edge boxes"
  // the last box covers the four cells 0, 90, 30, 90, which average 52.5.
  const std::vector<Case> cases = {
      {"halved", grid(4, 2, {0, 255, 255, 255, 255, 255, 0, 0}), 1, 2, {255 * 3 / 4.0, 255 / 2.0}},
      // Five cells into two: the first box takes two, the one at the edge three.
      {"uneven",
       grid(5, 5, {10, 20, 30, 40, 50, 10, 20, 30, 40, 50, 10, 20, 30, 40, 50, 10, 20, 30, 40, 50, 10, 20, 30, 40, 50}),
       2,
       2,
       {15, 40, 15, 40}},
      {"edge boxes", grid(3, 3, {0, 0, 90, 0, 0, 90, 30, 30, 90}), 2, 2, {0, 45, 15, 52.5}},
      {"too narrow", grid(1, 5, {10, 20, 30, 40, 50}), 2, 0, {}},
      {"grown", grid(1, 1, {255}), 3, 3, std::vector<double>(9, 255)},
      {"no height", grid(2, 2, {255, 255, 255, 255}), 0, 0, {}},
      {"no logo", Coverage{}, 12, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mark m = scaleMark(c.logo, c.height);
    EXPECT_EQ(m.width, c.width);
    // A mark without width reports no height either, whatever height was asked for.
    EXPECT_EQ(m.height, c.width > 0 ? c.height : 0);
    ASSERT_EQ(m.values.size(), c.values.size());
    for (size_t i = 0; i < m.values.size(); ++i) EXPECT_NEAR(m.values[i] * 255, c.values[i], 1e-9) << i;
  }
}

// Makes a black picture with these alphas and sends it through the real encoder and decoder.
// Colour is left at zero because only the opacity is under test. There must be width * height
// alphas.
Result<Coverage> decodeAlphas(int width, int height, const std::vector<std::uint8_t>& alphas) {
  Image image{width, height, {}};
  for (std::uint8_t a : alphas) image.rgba.insert(image.rgba.end(), {0, 0, 0, a});
  auto png = encodePng(image);
  if (!png) return fail(png.error());
  return decodeLogo(*png);
}

TEST(Picture, LogoIsCroppedToItsVisiblePixels) {
  // Alpha 8 is too faint to count and is cut away; 9 is kept with what lies between.
  auto cropped = decodeAlphas(4, 3,
                              {8, 0, 0, 0,    //
                               0, 9, 200, 0,  //
                               0, 0, 3, 9});
  ASSERT_OK(cropped);
  EXPECT_EQ(cropped->width, 3);
  EXPECT_EQ(cropped->height, 2);
  // Columns 1 to 3 and rows 1 to 2 remain. The 3 is as faint as what was cut away, but it lies
  // inside the box and keeps its value.
  EXPECT_EQ(cropped->values, (std::vector<std::uint8_t>{9, 200, 0, 0, 3, 9}));

  // A logo with nothing visible is not an error: it gives an empty grid, and scaling that gives an
  // empty mark.
  auto invisible = decodeAlphas(2, 2, {8, 8, 0, 1});
  ASSERT_TRUE(invisible);
  EXPECT_EQ(invisible->width, 0);
  EXPECT_TRUE(invisible->values.empty());
  EXPECT_EQ(scaleMark(*invisible, 12).width, 0);

  auto damaged = decodeLogo("\x89PNG\r\n\x1a\n not really");
  ASSERT_ERROR(damaged, test::startsWith("decode the PNG picture: "));
}

TEST(Picture, DamagedLogoIsLoggedAndGivesNoMark) {
  test::ScopedAppData appData;
  Logo logo("GIF89a");
  EXPECT_EQ(logo.at(12).width, 0);
  EXPECT_EQ(logo.at(17).values.size(), 0u);
  std::string log = readFile(appData.settings() / "push.log").value_or("");
  const std::string line = " the logo for the Mozaik button could not be read: decode the PNG picture: ";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // The first and the last match are the same place, so the failure was logged once although two
  // sizes were asked for.
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;
}

TEST(Picture, ProgramsLogoKeepsItsWholeArtwork) {
  auto logo = decodeLogo(embeddedLogo());
  ASSERT_OK(logo);
  EXPECT_EQ(logo->width, 725);
  EXPECT_EQ(logo->height, 335);
  // 725 * 12 / 335 = 25.97, which rounds to 26.
  EXPECT_EQ(markAt(12).width, 26);
  EXPECT_EQ(markAt(0).width, 0);
  EXPECT_EQ(markAt(-3).values.size(), 0u);
}

// Frees the decoded pixels even when a failed ASSERT leaves the test early.
struct StbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

TEST(Picture, SheetLaysTheButtonsInOneRow) {
  const std::vector<Image> pictures = {Picture(false, 1.0), Picture(true, 1.0), Picture(false, 1.5),
                                       Picture(true, 1.5)};
  Image s = sheet(pictures);
  // Gaps of 20 surround the pictures: 20 + 2 * (66 + 20) + 2 * (99 + 20) = 430. The height is that
  // of the tallest picture, 72, plus 20 above and below.
  ASSERT_EQ(s.width, 430);
  ASSERT_EQ(s.height, 112);

  const Pixel grey{240, 240, 240, 255};
  // Remembers which pixels of the sheet belong to a picture, so that the rest can be checked for
  // plain grey afterwards.
  std::vector<bool> covered(static_cast<size_t>(s.width) * s.height);
  int left = 20;
  for (const Image& p : pictures) {
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        covered[static_cast<size_t>(y + 20) * s.width + left + x] = true;
        Pixel own = at(p, x, y), laid = at(s, left + x, y + 20);
        if (own[3] == 255) {
          EXPECT_EQ(laid, own) << left + x << "," << y + 20;
        }
        if (own[3] == 0) {
          EXPECT_EQ(laid, grey) << left + x << "," << y + 20;
        }
        // The faintest shadow still darkens the grey: 240 * 254 / 255 = 239.06, so 239. Other
        // partly transparent pixels are not compared.
        if (own[3] == 1) {
          EXPECT_EQ(laid, (Pixel{239, 239, 239, 255})) << left + x << "," << y + 20;
        }
      }
    }
    // The pictures start at x = 20, 106, 192 and 311.
    left += p.width + 20;
  }
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      if (!covered[static_cast<size_t>(y) * s.width + x]) {
        ASSERT_EQ(at(s, x, y), grey) << x << "," << y;
      }
    }
  }

  // The file holds exactly these pixels, opaque.
  auto png = encodePng(s);
  ASSERT_TRUE(png);
  int w = 0, h = 0, channels = 0;
  std::unique_ptr<stbi_uc, StbFree> decoded(stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png->data()),
                                                                  static_cast<int>(png->size()), &w, &h, &channels, 4));
  ASSERT_TRUE(decoded);
  // The decoder was told to return four channels in any case; this count is what the file itself
  // holds.
  EXPECT_EQ(channels, 4);
  EXPECT_EQ(std::vector<std::uint8_t>(decoded.get(), decoded.get() + s.rgba.size()), s.rgba);
}

}  // namespace
}  // namespace kl::pill
