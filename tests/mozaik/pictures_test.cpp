/*
 * Finds a job's pictures, works out their room and view names, and turns them into JPEGs no longer
 * than a given side. The listing tests lay out files by name and compare what Pictures and renders
 * return, in order. The others follow the path of a conversion: outputSize picks the target size,
 * decodeJpeg may already decode smaller by a step, boxAverage shrinks the rest of the way and
 * encodeJpeg writes the result, which Picture::JPEG does in one call. The failure tests hold JPEG
 * and TooLarge to the same verdict on pictures with too many pixels.
 */
#include "mozaik/pictures.h"

#include <memory_resource>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "base/text.h"
#include "mozaik/jpeg_codec.h"
#include "mozaik/shrink.h"
#include "support/mozaik/fixture.h"
#include "support/result.h"

namespace kl::mozaik {
namespace {

using fixture::Image;
using fixture::TempDir;
using fixture::writeFile;

// A decoded picture as rows of RGB without padding, three bytes to a pixel, so the last pixel is
// the last three bytes.
struct Decoded {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
};

// Decodes at full size, as no longest side is given. A failure is recorded and an empty 0 by 0
// picture returned, so that the caller goes on to its own checks.
Decoded decode(const std::string& jpeg) {
  Decoded d;
  Block pixels;
  auto size = decodeJpeg(jpeg, pixels);
  EXPECT_OK(size);
  if (!size) return d;
  d.w = size->picture.w;
  d.h = size->picture.h;
  d.rgb.assign(pixels.data(), pixels.data() + static_cast<size_t>(d.w) * d.h * 3);
  return d;
}

// The temporary folder is itself the job's folder, so test paths start directly with Pictures or
// Renders.
Job jobAt(const TempDir& tmp) { return Job{"J", tmp.utf8(), {}, 1, false}; }

// The pictures come from 2D3DViewerPictures, then Pictures, then Renders, by bytes within a
// folder. A name splits at its last " - ": "room  Pantry Left - Side - Top .PNG" gives the room
// "Pantry Left - Side" and "Top view". A name that does not fit, such as one with no room before
// the dash, is kept whole with an empty room. Files inside a subfolder of the viewer folders are
// left out, even when that subfolder is called dir.png.
TEST(MozaikPictures, ViewerFoldersThenRenders) {
  TempDir tmp;
  // The same PNG bytes go into files of each extension, as listing goes by the name and does not
  // need the content to match.
  const std::string png = fixture::png(Image::filled(2, 2, {1, 2, 3}));
  for (std::string_view f :
       {"2D3DViewerPictures/Room Kitchen - Front.png", "2D3DViewerPictures/b.JPEG", "2D3DViewerPictures/a.gif",
        "2D3DViewerPictures/c.bmp", "2D3DViewerPictures/dir.png/inside.png",
        "Pictures/room  Pantry Left - Side - Top .PNG", "Pictures/Room Bath - Wall-East.jpg", "Pictures/Room  - x.png",
        "Renders/2025-03-14 T09-00-00 #1 Kitchen/Render.png"}) {
    writeFile(tmp.path(), f, png);
  }
  struct Want {
    std::string room, name, file, source;
  };
  const Want want[] = {
      {"Kitchen", "Front view", "2D3DViewerPictures/Room Kitchen - Front.png", "viewer"},
      {"", "b", "2D3DViewerPictures/b.JPEG", "viewer"},
      {"", "Room  - x", "Pictures/Room  - x.png", "viewer"},
      {"", "Room Bath - Wall-East", "Pictures/Room Bath - Wall-East.jpg", "viewer"},
      {"Pantry Left - Side", "Top view", "Pictures/room  Pantry Left - Side - Top .PNG", "viewer"},
      {"Kitchen", "Render", "Renders/2025-03-14 T09-00-00 #1 Kitchen/Render.png", "render"},
  };
  auto pictures = Pictures(jobAt(tmp));
  // Stops here on a wrong count, since the loop uses the index of one list in the other.
  ASSERT_EQ(pictures.size(), std::size(want));
  for (size_t i = 0; i < pictures.size(); ++i) {
    EXPECT_EQ(pictures[i].Room, want[i].room) << i;
    EXPECT_EQ(pictures[i].Name, want[i].name) << i;
    EXPECT_EQ(pictures[i].Path, pathToUtf8((tmp.path() / pathFromUtf8(want[i].file)).lexically_normal())) << i;
    EXPECT_EQ(pictures[i].Source, want[i].source) << i;
  }
}

TEST(MozaikPictures, IsPicture) {
  // The ending decides, in upper or lower case, and a bare ".png" counts. A slash of either kind
  // after the ending makes the last part of the path something else, so "a.png/b" is no picture.
  for (std::string_view name : {"a.png", "A.PNG", "b.jpg", "c.JPEG", ".png", "x.y.Jpg"}) EXPECT_TRUE(isPicture(name));
  for (std::string_view name : {"a.gif", "a.bmp", "png", "a.png.txt", "a.png/b", "a.png\\b", "a.jpe"}) {
    EXPECT_FALSE(isPicture(name)) << name;
  }
}

// Runs belong together by the text after "#", so 3 and 03 are separate rooms. For each view the
// newest run that has it wins: A comes from January 2, while B exists only in the run of January
// 1, yet both carry the newest name, Kitchen. Room 5 is named and ranked first by its run of
// January 3, although that holds no picture and the one shown is older. Folders whose date or time
// is not written in the full form are skipped.
TEST(MozaikPictures, NewestRunOfEveryViewRoomRenderedLastFirst) {
  TempDir tmp;
  const std::string png = fixture::png(Image::filled(2, 2, {1, 2, 3}));
  for (std::string_view f : {
           "Renders/2025-01-01 T10-00-00 #3 Old Name/A.png",
           "Renders/2025-01-01 T10-00-00 #3 Old Name/B.png",
           "Renders/2025-01-02 T10-00-00 #3  Kitchen/A.png",
           "Renders/2025-01-01 T12-00-00 #03 Other/Kitchen Render 2.png",
           "Renders/2025-01-01 T11-00-00 #5 Bath/Bath Render 1.jpg",
           "Renders/2025-01-03 T08-00-00 #5 Bath Now/notes.txt",  // newest run of 5, no picture yet
           "Renders/2025-01-04 T08-00-00 #7 Empty/readme.txt",    // a room without any picture
           "Renders/2025-1-04 T08-00-00 #8 Bad/A.png",
           "Renders/2025-01-04 T08.00 #8 Bad/A.png",
           "Renders/2025-01-04T08-00-00 #8 Bad/A.png",
           "Renders/loose.png",
       }) {
    writeFile(tmp.path(), f, png);
  }
  struct Want {
    std::string room, name, folder, file;
  };
  const Want want[] = {
      {"Bath Now", "Render Bath Render 1", "2025-01-01 T11-00-00 #5 Bath", "Bath Render 1.jpg"},
      {"Kitchen", "Render A", "2025-01-02 T10-00-00 #3  Kitchen", "A.png"},
      {"Kitchen", "Render B", "2025-01-01 T10-00-00 #3 Old Name", "B.png"},
      {"Other", "Render Kitchen Render 2", "2025-01-01 T12-00-00 #03 Other", "Kitchen Render 2.png"},
  };
  auto pictures = renders(jobAt(tmp));
  ASSERT_EQ(pictures.size(), std::size(want));
  for (size_t i = 0; i < pictures.size(); ++i) {
    EXPECT_EQ(pictures[i].Room, want[i].room) << i;
    EXPECT_EQ(pictures[i].Name, want[i].name) << i;
    EXPECT_EQ(pictures[i].Path,
              pathToUtf8(tmp.path() / "Renders" / pathFromUtf8(want[i].folder) / pathFromUtf8(want[i].file)))
        << i;
    EXPECT_EQ(pictures[i].Source, "render");
  }
}

// The room's name is taken off the front, then the word Render, and a single "Render" is put back:
// "Kitchen Render 2" becomes "2" and then "Render 2". Case is ignored, also outside ASCII, and
// spaces are trimmed. Neither step needs a whole word, so "Rendering" gives "Render ing", but a
// partial room name such as "Kitche" is kept.
TEST(MozaikPictures, RenderName) {
  struct Case {
    std::string room, picture, name;
  };
  const Case cases[] = {
      {"Kitchen", "Kitchen Render 2", "Render 2"},
      {"Kitchen", "render 2", "Render 2"},
      {"Kitchen", "2", "Render 2"},
      {"Kitchen", "Kitchen", "Render"},
      {"Kitchen", " KITCHEN  RENDER ", "Render"},
      {"", "Render Front", "Render Front"},
      {"", "  ", "Render"},
      {"Kitchen", "Kitche", "Render Kitche"},
      {"Kitchen", "Rendering", "Render ing"},
      {"K\xC3\x9C"
       "CHE",
       "k\xC3\xBC"
       "che 1",
       "Render 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(renderName(c.room, c.picture), c.name) << c.room << " / " << c.picture;
}

// A picture is never enlarged, and a side never falls to zero: 5000 by 2 scales to a height of
// 0.64, which comes out as 1.
TEST(MozaikPictures, OutputSizeFitsTheLongerSide) {
  struct Case {
    Size in;
    Size out;
  };
  const Case cases[] = {{{3200, 1000}, {1600, 500}}, {{1600, 1200}, {1600, 1200}}, {{5000, 2}, {1600, 1}},
                        {{1000, 3200}, {500, 1600}}, {{1601, 1601}, {1600, 1600}}, {{20, 10}, {20, 10}}};
  for (const Case& c : cases) EXPECT_EQ(outputSize(c.in, 1600), c.out) << c.in.w << "x" << c.in.h;
}

// Runs boxAverage into a buffer of exactly the target size, as the function writes to memory the
// caller provides.
std::vector<std::uint8_t> shrink(const std::vector<std::uint8_t>& rgb, Size from, Size to, unsigned threads = 1) {
  std::vector<std::uint8_t> out(static_cast<size_t>(to.w) * to.h * 3);
  boxAverage(rgb.data(), from, to, out.data(), threads);
  return out;
}

TEST(MozaikPictures, BoxAverageOfUnevenBoxes) {
  // 3x2 to 2x1: the boxes are column 0 and columns 1-2, both rows; means rounded down.
  const std::vector<std::uint8_t> rgb = {10, 0, 255, 20, 1, 0, 30, 2, 0,  //
                                         11, 0, 255, 41, 2, 1, 50, 3, 0};
  // For the right box the reds are 20 + 30 + 41 + 50 = 141, and 141 / 4 gives 35. The greens sum
  // to 8 and give 2, the blues sum to 1 and give 0.
  EXPECT_EQ(shrink(rgb, {3, 2}, {2, 1}), (std::vector<std::uint8_t>{10, 0, 255, 35, 2, 0}));
  // 2x1 to 5x1 never happens, but a box is at least one pixel: 2 to 1 and 1 to 1.
  EXPECT_EQ(shrink(rgb, {2, 1}, {1, 1}), (std::vector<std::uint8_t>{15, 0, 127}));
  EXPECT_EQ(shrink(rgb, {3, 2}, {3, 2}), rgb);

  // Bands of rows on several threads give the same bytes as one thread, also with
  // more threads than output rows.
  std::vector<std::uint8_t> noise(997 * 301 * 3);
  std::uint32_t seed = 1;
  // A generator that wraps at 32 bits, which is well defined for unsigned numbers. Its top byte is
  // taken because the low bits of such a generator repeat after short periods.
  for (auto& v : noise) v = static_cast<std::uint8_t>((seed = seed * 1664525 + 1013904223) >> 24);
  for (Size to : {Size{160, 48}, Size{997, 301}, Size{7, 3}, Size{1, 1}}) {
    auto one = shrink(noise, {997, 301}, to);
    for (unsigned threads : {2u, 3u, 8u, 64u}) {
      EXPECT_EQ(shrink(noise, {997, 301}, to, threads), one) << to.w << "x" << to.h << " on " << threads;
    }
  }

  // A picture decoded smaller, each pixel the mean of the square it stands for, gives
  // the means of the whole picture: here the whole one is made of such squares.
  for (int step : {2, 4, 8}) {
    for (Size from : {Size{997, 301}, Size{64, 16}, Size{9, 1000}}) {
      // Partial squares at the right and bottom edge need a pixel too. With a width of 997 and a
      // step of 8 the last column read below is 996 / 8 = 124, so the decoded width must be 125.
      const Size decoded = decodedSize(from, step);
      std::vector<std::uint8_t> whole(static_cast<size_t>(from.w) * from.h * 3), small;
      for (int y = 0; y < decoded.h; ++y) {
        for (int x = 0; x < decoded.w * 3; ++x)
          small.push_back(noise[(static_cast<size_t>(y) * decoded.w * 3 + x) % noise.size()]);
      }
      for (int y = 0; y < from.h; ++y) {
        for (int x = 0; x < from.w * 3; ++x) {
          // Here x counts bytes, not pixels: x / 3 is the pixel, a further / step its decoded
          // column, and x % 3 the colour. At step 4, y = 9 and x = 20 read row 2, column 1, colour
          // 2.
          whole[static_cast<size_t>(y) * from.w * 3 + x] =
              small[(static_cast<size_t>(y / step) * decoded.w + x / 3 / step) * 3 + x % 3];
        }
      }
      for (Size to : {outputSize(from, 160), outputSize(from, 7), Size{1, 1}}) {
        std::vector<std::uint8_t> out(static_cast<size_t>(to.w) * to.h * 3);
        // The size passed is that of the whole picture, not of the small buffer. The edge needs
        // it: at 997 wide and a step of 8, the last decoded column stands for 5 columns and must
        // weigh only that much in the mean.
        boxAverage(small.data(), from, to, out.data(), 3, step);
        EXPECT_EQ(out, shrink(whole, from, to))
            << from.w << "x" << from.h << " to " << to.w << "x" << to.h << " by " << step;
      }
    }
  }

  std::vector<std::uint8_t> rgba = {0, 0, 0, 0, 0, 0, 0, 255, 200, 100, 50, 128, 255, 255, 255, 0};
  // Mixes each colour with white by its alpha: 200 at alpha 128 gives (200 × 128 + 255 × 127) /
  // 255 = 227. Pixels are packed in place from four bytes to three, so the result fills the first
  // 12 bytes and the resize drops what is left behind it.
  flattenOnWhite(rgba.data(), 4);
  rgba.resize(12);
  EXPECT_EQ(rgba, (std::vector<std::uint8_t>{255, 255, 255, 0, 0, 0, 227, 177, 152, 255, 255, 255}));
}

TEST(MozaikPictures, JpegOfEveryKindOfPicture) {
  TempDir tmp;
  Image transparent = Image::filled(40, 20, {0, 0, 0, 0});
  // One opaque black pixel in the near corner, while the check for white looks at the opposite
  // corner.
  transparent.set(0, 0, {0, 0, 0, 255});
  // The green must vanish entirely, since at alpha zero only the white behind it shows.
  Image deep = Image::filled(64, 32, {0, 65535, 0, 0});  // 16-bit, transparent green
  Image grey = Image::filled(10, 10, {128});
  Image white = Image::filled(40, 20, {255, 255, 255});
  struct Case {
    std::string file;
    // The bytes decide how a picture is decoded, not the name: "png named.jpg" holds a PNG. In the
    // two keyed cases the key is the fill colour itself, so the whole picture is transparent and
    // has to come out white.
    std::string bytes;
    int maxSide;
    Size size;
    bool white;  // the far corner comes out white
  };
  const Case cases[] = {
      {"wide.png", fixture::png(Image::filled(3200, 1000, {30, 60, 90})), 1600, {1600, 500}, false},
      {"photo.jpg", fixture::jpeg(Image::filled(1600, 1200, {200, 10, 10})), 1600, {1600, 1200}, false},
      {"thin.png", fixture::png(Image::filled(5000, 2, {255, 255, 255})), 1600, {1600, 1}, true},
      {"alpha.png", fixture::png(transparent), 1600, {40, 20}, true},
      {"deep.png", fixture::png(deep, 16), 16, {16, 8}, true},
      {"grey.png", fixture::png(grey), 5, {5, 5}, false},
      {"png named.jpg", fixture::png(transparent), 1600, {40, 20}, true},
      {"keyed.png", fixture::png(Image::filled(8, 4, {10, 20, 30}), 8, {10, 20, 30}), 1600, {8, 4}, true},
      {"keyed grey.png", fixture::png(Image::filled(8, 4, {7}), 8, {7}), 1600, {8, 4}, true},
      {"cmyk.jpg", fixture::cmykJpeg(white, false), 16, {16, 8}, true},
      {"ycck.jpg", fixture::cmykJpeg(white, true), 1600, {40, 20}, true},
  };
  // One workspace for every case, as a push uses it: what an earlier, larger picture
  // left in its buffers must not show in a later one.
  Workspace kept;
  for (const Case& c : cases) {
    Picture picture{"", c.file, pathToUtf8(writeFile(tmp.path(), c.file, c.bytes)), "viewer"};
    auto jpeg = picture.JPEG(c.maxSide);
    ASSERT_OK(jpeg) << c.file;
    // The result with the shared workspace must equal the one made without it, byte for byte. A
    // failure turns into an empty string here, which cannot match.
    EXPECT_EQ(picture.JPEG(c.maxSide, kept).value_or(""), *jpeg) << c.file;
    // A JPEG starts with the marker FF D8, followed by the FF of the next marker.
    ASSERT_TRUE(jpeg->starts_with("\xFF\xD8\xFF")) << c.file;
    Decoded d = decode(*jpeg);
    EXPECT_EQ(d.w, c.size.w) << c.file;
    EXPECT_EQ(d.h, c.size.h) << c.file;
    if (c.white) {
      size_t last = d.rgb.size() - 3;
      // JPEG loses a little in each colour, so nearly white is accepted in place of exactly 255.
      for (int i = 0; i < 3; ++i) EXPECT_GE(d.rgb[last + i], 250) << c.file;
    }
  }
}

// Smooth shading with a hard edge, as photos of rooms have.
Image shaded(int w, int h) {
  Image image = Image::filled(w, h, {0, 0, 0});
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // At most 199 + 49 = 248, so the value fits a byte and 255 - v below stays positive.
      auto v = static_cast<std::uint16_t>(x * 200 / w + y * 50 / h);
      image.set(x, y, {v, static_cast<std::uint16_t>(x < w / 3 ? 20 : 230), static_cast<std::uint16_t>(255 - v)});
    }
  }
  return image;
}

TEST(MozaikPictures, AJpegTwiceTheSideDecodesSmallerAndShrinksAlike) {
  TempDir tmp;
  struct Case {
    Size picture;
    int step;  // each decoded pixel stands for step × step of the picture's
  };
  // At a longest side of 16.
  const Case cases[] = {{{31, 8}, 1}, {{32, 9}, 2}, {{9, 64}, 4}, {{127, 40}, 4}, {{128, 40}, 8}, {{1000, 24}, 8}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.picture.w) + "x" + std::to_string(c.picture.h);
    const std::string file = fixture::jpeg(shaded(c.picture.w, c.picture.h), 95);
    Block pixels;
    // The step is the largest of 1, 2, 4 and 8 that leaves the longer side at 16 or more. A side
    // of 31 would fall to 15.5 at step 2 and is decoded whole, 32 allows step 2, and 127 stays at
    // 4 because 8 would leave less than 16. A side of 1000 could bear more, but 8 is the largest
    // step.
    auto scaled = decodeJpeg(file, pixels, 16);
    ASSERT_OK(scaled) << name;
    EXPECT_EQ(scaled->picture, c.picture) << name;
    EXPECT_EQ(scaled->step, c.step) << name;

    // Shrunk, it stays near the picture decoded whole and shrunk.
    const Size to = outputSize(c.picture, 16);
    std::vector<std::uint8_t> near(static_cast<size_t>(to.w) * to.h * 3), exact(near.size());
    boxAverage(pixels.data(), c.picture, to, near.data(), 1, scaled->step);
    // This decodes into the same block again, so the smaller pixels must already have been
    // averaged into near above.
    auto whole = decodeJpeg(file, pixels);
    ASSERT_TRUE(whole) << name;
    ASSERT_EQ(whole->step, 1) << name;
    boxAverage(pixels.data(), c.picture, to, exact.data(), 1);
    int worst = 0;
    for (size_t i = 0; i < exact.size(); ++i) worst = std::max(worst, std::abs(int{near[i]} - int{exact[i]}));
    // Not an exact match: the smaller decoding rounds at a different point than averaging the full
    // pixels does.
    EXPECT_LE(worst, 4) << name;

    const Picture picture{"", "", pathToUtf8(writeFile(tmp.path(), name + ".jpg", file)), "viewer"};
    auto jpeg = picture.JPEG(16);
    ASSERT_OK(jpeg) << name;
    Decoded sent = decode(*jpeg);
    // The output size follows from the picture's own size, whatever step it was decoded at.
    EXPECT_EQ((Size{sent.w, sent.h}), to) << name;
  }
}

TEST(MozaikPictures, BadPicturesFailCleanly) {
  TempDir tmp;
  std::string good = fixture::png(Image::filled(8, 8, {1, 2, 3}));
  std::string deep = fixture::png(Image::filled(8, 8, {1, 2, 3}), 16);  // decoded by the portable decoder
  const std::string cutShort = "decode picture: the file ends before the picture does";
  // The closing IEND chunk of a PNG is 12 bytes: length, type and checksum of 4 bytes each, with
  // no data. Without it the pixels are still there, but the file must be refused as cut short, and
  // so must one lacking just the last checksum.
  auto withoutEnd = [](const std::string& png) { return png.substr(0, png.size() - 12); };
  auto withoutLastChecksum = [](const std::string& png) { return png.substr(0, png.size() - 4); };
  std::string jpeg = fixture::jpeg(Image::filled(8, 8, {1, 2, 3}));
  Image noise = Image::filled(64, 64, {0, 0, 0});
  for (int i = 0; i < 64 * 64; ++i) {
    // A pattern that changes from pixel to pixel gives the JPEG plenty of picture data, so a cut
    // at two thirds falls inside that data and not in the headers.
    auto v = static_cast<std::uint16_t>(i * 7919 % 251);
    noise.set(i % 64, i / 64, {v, static_cast<std::uint16_t>(255 - v), static_cast<std::uint16_t>(v / 2)});
  }
  std::string cutJpeg = fixture::jpeg(noise);
  cutJpeg.resize(cutJpeg.size() * 2 / 3);  // ends inside the picture's data
  std::string hugeJpeg = jpeg;
  // FF C0 starts the frame header. After the marker come two bytes of length and one of precision,
  // so height and width, two bytes each, begin at offset 5. 9C 40 is 40,000.
  size_t sof = hugeJpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  hugeJpeg.replace(sof + 5, 4, "\x9C\x40\x9C\x40");  // 40,000 by 40,000
  struct Case {
    std::string file;
    std::string bytes;
    // An empty width, as in zero.png, is a decoding error and not a matter of too many pixels. A
    // width of -1 is read as unsigned, which gives the 4294967295 of the message.
    std::string error;  // the beginning of the message
  };
  const Case cases[] = {
      {"text.png", "not a picture", "decode picture: "},
      {"truncated.png", good.substr(0, good.size() / 2), "decode picture: "},
      {"no end.png", withoutEnd(good), cutShort},
      {"no last checksum.png", withoutLastChecksum(good), cutShort},
      {"deep no end.png", withoutEnd(deep), cutShort},
      {"deep no last checksum.png", withoutLastChecksum(deep), cutShort},
      {"truncated.jpg", jpeg.substr(0, 40), "decode picture: "},
      {"cut.jpg", cutJpeg, cutShort},
      {"zero.png", fixture::pngHeader(0, 5), "decode picture: "},
      {"huge.png", fixture::pngHeader(40000, 40000), "the picture is 40000 by 40000 pixels, more than"},
      {"widest.png", fixture::pngHeader(-1, -1), "the picture is 4294967295 by 4294967295 pixels, more than"},
      {"huge.jpg", hugeJpeg, "the picture is 40000 by 40000 pixels, more than"},
      {"gif.png", "GIF89a\x01\x00\x01\x00\x00\x00\x00;", "decode picture: "},
  };
  for (const Case& c : cases) {
    Picture picture{"", c.file, pathToUtf8(writeFile(tmp.path(), c.file, c.bytes)), "viewer"};
    auto result = picture.JPEG(1600);
    ASSERT_ERROR(result, test::startsWith(c.error)) << c.file;
    // What the header tells beforehand is what the conversion refuses.
    const TooManyPixels* refused = result.error().find<TooManyPixels>();
    auto large = picture.TooLarge();
    // Holds in both directions: TooLarge speaks up exactly when the conversion was refused for its
    // pixels, and stays silent on damaged files.
    ASSERT_EQ(large.has_value(), refused != nullptr) << c.file;
    if (large) {
      EXPECT_EQ(large->w, refused->w) << c.file;
      EXPECT_EQ(large->h, refused->h) << c.file;
    }
  }
  auto missing = Picture{"", "", pathToUtf8(tmp.path() / "missing.png"), "viewer"}.JPEG(1600);
  ASSERT_ERROR(missing, test::startsWith("open "));
}

TEST(MozaikPictures, TooLargeReadsOnlyTheHeader) {
  TempDir tmp;
  std::string jpeg = fixture::jpeg(Image::filled(8, 8, {1, 2, 3}));
  // A camera's metadata before the frame header, longer than one read.
  std::string metadata = "\xFF\xE1\xFF\xF0" + std::string(0xFFF0 - 2, 'x');
  // The start marker stays first, then come two metadata segments. Each is 2 bytes of marker plus
  // 0xFFF0 bytes, the length counting its own two, so the frame header lies more than 131,000
  // bytes into the file and is found only by stepping over both.
  std::string late = jpeg.substr(0, 2) + metadata + metadata + jpeg.substr(2);
  size_t sof = late.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // In a frame header the height comes before the width, so this is 10,001 wide and 10,000 high,
  // and the expected pair below is {10001, 10000}. The PNG of 10,000 by 10,000 is still accepted.
  late.replace(sof + 5, 4, "\x27\x10\x27\x11");  // 10,000 by 10,001
  struct Case {
    std::string file;
    std::string bytes;
    std::optional<std::pair<std::int64_t, std::int64_t>> large;
  };
  const Case cases[] = {
      {"small.jpg", jpeg, std::nullopt},
      {"small.png", fixture::png(Image::filled(8, 8, {1, 2, 3})), std::nullopt},
      {"at the limit.png", fixture::pngHeader(10000, 10000), std::nullopt},
      {"past the limit.png", fixture::pngHeader(10001, 10000), std::pair<std::int64_t, std::int64_t>{10001, 10000}},
      {"late frame.jpg", late, std::pair<std::int64_t, std::int64_t>{10001, 10000}},
      {"empty.jpg", "", std::nullopt},
      {"markers only.jpg", "\xFF\xD8\xFF\xD9", std::nullopt},
  };
  for (const Case& c : cases) {
    // An empty file, one with bare markers or a missing one has no size to object to and gives no
    // value. Reporting such a file is left to JPEG.
    auto large = Picture{"", c.file, pathToUtf8(writeFile(tmp.path(), c.file, c.bytes)), "viewer"}.TooLarge();
    ASSERT_EQ(large.has_value(), c.large.has_value()) << c.file;
    if (large) {
      EXPECT_EQ(std::pair(large->w, large->h), *c.large) << c.file;
    }
  }
  EXPECT_FALSE((Picture{"", "", pathToUtf8(tmp.path() / "missing.png"), "viewer"}.TooLarge()));
}

TEST(MozaikPictures, EncoderOutOfMemoryIsAnError) {
  // Noise, so that the JPEG outgrows the encoder's first piece of output.
  std::vector<std::uint8_t> noise(1024 * 1024 * 3);
  std::uint32_t seed = 7;
  for (auto& v : noise) v = static_cast<std::uint8_t>((seed = seed * 1664525 + 1013904223) >> 24);
  auto whole = encodeJpeg(noise.data(), {1024, 1024}, 86);
  ASSERT_OK(whole);
  // Makes sure that the larger of the two rooms below is really too small for the output.
  // Otherwise that case would succeed and prove nothing.
  ASSERT_GT(whole->size(), 300'000u);
  // Room for none of the output, and room for the first piece but not for its growth.
  for (size_t room : {size_t{1024}, size_t{300'000}}) {
    std::vector<std::byte> buffer(room);
    // Hands out memory from the fixed buffer, and with no resource behind it throws std::bad_alloc
    // once the buffer is used up. Freed memory is not reused, so growing the output needs fresh
    // room. The encoder must turn the exception into an error it returns.
    std::pmr::monotonic_buffer_resource memory(buffer.data(), buffer.size(), std::pmr::null_memory_resource());
    auto jpeg = encodeJpeg(noise.data(), {1024, 1024}, 86, &memory);
    ASSERT_ERROR(jpeg, "could not encode the picture as JPEG: not enough memory") << room;
  }
}

}  // namespace
}  // namespace kl::mozaik
