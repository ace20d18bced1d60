// The Cabinet Vision button's picture as the program writes it out.
#include "install/picture.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <array>
#include <memory>
#include <utility>

namespace kl::install {
namespace {

TEST(ButtonPicture, IsAGreyDiscWithADarkGreenMonogramOnTransparent) {
  std::string_view png = buttonPicture();
  int width = 0, height = 0, channels = 0;
  // The last argument asks for four channels per pixel whatever the file holds, while channels
  // reports the file's own number. That is why the check for 4 below proves a real alpha channel.
  std::unique_ptr<unsigned char, decltype(&stbi_image_free)> pixels(
      stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()), static_cast<int>(png.size()), &width,
                            &height, &channels, 4),
      &stbi_image_free);
  ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
  ASSERT_EQ(width, 50);
  ASSERT_EQ(height, 40);
  EXPECT_EQ(channels, 4);
  auto at = [&](int x, int y) {
    // Rows follow each other without gaps, four bytes a pixel: (12, 20) starts at byte (20 * 50 +
    // 12) * 4 = 4048.
    const unsigned char* p = pixels.get() + (y * width + x) * 4;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  for (auto [x, y] : {std::pair{0, 0}, {49, 0}, {0, 39}, {49, 39}, {2, 20}, {47, 20}}) {
    EXPECT_EQ(at(x, y)[3], 0) << x << "," << y;  // outside the disc
  }
  // Rows 2 and 37 lie equally far from the top and bottom edges of the 40 rows, so the disc must
  // be centred in height.
  EXPECT_EQ(at(25, 2), (std::array<int, 4>{229, 231, 235, 255}));
  EXPECT_EQ(at(25, 37), (std::array<int, 4>{229, 231, 235, 255}));
  auto stem = at(12, 20);  // the K's stem
  EXPECT_EQ(stem[3], 255);
  // Checks the shade by its order and not by exact numbers: green is the strongest part, yet below
  // half brightness.
  EXPECT_GT(stem[1], stem[0]);
  EXPECT_GT(stem[1], stem[2]);
  EXPECT_LT(stem[1], 128);
}

}  // namespace
}  // namespace kl::install
