// The archive, the JPEG and the PNG decoding as tools we did not write see them.
#include <cstdio>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "base/file.h"
#include "base/text.h"
#include "mozaik/install.h"
#include "mozaik/jpeg_codec.h"
#include "mozaik/pictures.h"
#include "mozaik/png_decode.h"
#include "mozaik/shrink.h"
#include "support/mozaik/fixture.h"
#include "support/result.h"

namespace kl::mozaik {
namespace {

using fixture::TempDir;
using fixture::writeFile;

// The command's standard output and error, and whether it exited with status 0.
std::pair<std::string, bool> run(const std::string& command) {
  std::string out;
  // The command goes through a shell, which is what handles the redirection. Error text lands in
  // the same pipe as the output, so a failed check can print it.
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return {"", false};
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
  // pclose waits for the command to end and returns its wait status. That is 0 only after a normal
  // exit with status 0, so a program the shell can't find also counts as failed.
  return {out, pclose(p) == 0};
}

// Single quotes keep the spaces in folder names from splitting the argument. The path itself must
// not hold a single quote, since nothing is escaped here.
std::string shellQuote(const std::filesystem::path& p) { return "'" + pathToUtf8(p) + "'"; }

// The search moves on by one character after each hit, so overlapping matches count too: "aa" is
// found twice in "aaa". The texts counted below can't overlap themselves.
size_t count(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(MozaikTools, ArchiveIsReadByUnzipZipinfoAndBsdtar) {
  TempDir tmp;
  fixture::writeSample(tmp.path());
  // The literal is split because a hex escape takes in as many hex digits as follow it, and the
  // "c" of "che" would be read as part of the second byte.
  writeFile(tmp.path() / "Jobs" / "Smith Kitchen",
            "K\xC3\xBC"
            "che~1.des",
            "room");
  Install install{tmp.utf8()};
  auto jobs = install.Jobs();
  ASSERT_TRUE(jobs && !jobs->empty());
  const Job& job = jobs->front();
  ASSERT_EQ(job.Name, "Smith Kitchen");
  auto zip = install.Pack(41'943'040, true, job);
  ASSERT_OK(zip);
  auto file = writeFile(tmp.path(), "job.zip", *zip);

  auto [test, tested] = run("unzip -t " + shellQuote(file));
  EXPECT_TRUE(tested) << test;
  EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;

  auto [info, read] = run("zipinfo -v " + shellQuote(file));
  ASSERT_TRUE(read) << info;
  const size_t entries = count(info, "Central directory entry #");
  EXPECT_EQ(entries, 27u) << info;  // 9 of the job, 18 of Data
  // The runs of spaces are zipinfo's own column layout and must match exactly. Comparing with the
  // number of entries means that one entry stored otherwise fails the check.
  EXPECT_EQ(count(info, "compression method:                             deflated"), entries) << info;
  // This is general purpose bit 3: sizes and checksum follow the entry's data instead of standing
  // in its local header.
  EXPECT_EQ(count(info, "extended local header:                          yes"), entries) << info;
  // Month and day 0 mean that the DOS date and time fields are all zero, so no file's time gets
  // into the archive.
  EXPECT_EQ(count(info, "file last modified on (DOS date/time):          1980 000 0 00:00:00"), entries) << info;
  EXPECT_EQ(count(info, "length of extra field:                          0 bytes"), entries) << info;

  // zipinfo does not show bit 11; zipdetails (Perl's) shows every flag, in the local
  // and in the central header. Only the one name outside the printable range has it.
  auto [details, detailed] = run("zipdetails " + shellQuote(file));
  ASSERT_TRUE(detailed) << details;
  // 0808 is bit 11 (0800, the name is UTF-8) with bit 3 (0008). One entry has it, seen once in its
  // local and once in its central header. The other 26 entries give 2 * 26 = 52 lines of 0008.
  EXPECT_EQ(count(details, "General Purpose Flag  0808"), 2u) << details;
  EXPECT_EQ(count(details, "General Purpose Flag  0008"), 2 * (entries - 1)) << details;

  auto [listing, listed] = run("bsdtar -tf " + shellQuote(file));
  ASSERT_TRUE(listed) << listing;
  EXPECT_NE(listing.find("Smith Kitchen/K\xC3\xBC"
                         "che~1.des\n"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("Smith Kitchen/DXFs/Plans/Room1Plan.dxf\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Smith Kitchen/Data/materials.dat\n"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("backups"), std::string::npos) << listing;
  // bsdtar prints one line per entry, so this must agree with the 27 that zipinfo counted.
  EXPECT_EQ(count(listing, "\n"), 27u) << listing;
}

TEST(MozaikTools, JpegIsBaselineQuality86With420Sampling) {
  TempDir tmp;
  // A progressive JPEG made by ImageMagick as the input.
  auto source = tmp.path() / "source.png";
  auto progressive = tmp.path() / "progressive.jpg";
  // 3200 x 1000 is twice the width asked for below, so the height has to halve as well, to 500.
  writeFile(tmp.path(), "source.png", fixture::png(fixture::Image::filled(3200, 1000, {40, 120, 200})));
  auto [made, ok] = run("convert " + shellQuote(source) + " -interlace JPEG " + shellQuote(progressive));
  ASSERT_TRUE(ok) << made;
  auto [kind, identified] = run("identify -format '%[interlace]' " + shellQuote(progressive));
  // Makes sure that the input really is progressive; otherwise the second pass of the loop would
  // prove nothing about such files.
  ASSERT_EQ(kind, "JPEG");

  for (const auto& input : {source, progressive}) {
    auto jpeg = Picture{"", "", pathToUtf8(input), "viewer"}.JPEG(1600);
    ASSERT_OK(jpeg);
    auto out = writeFile(tmp.path(), "out.jpg", *jpeg);
    auto [verbose, read] = run("identify -verbose " + shellQuote(out));
    ASSERT_TRUE(read) << verbose;
    // "Interlace: None" rules out a progressive result, and 2x2,1x1,1x1 is 4:2:0: both colour
    // channels at half the width and height. ImageMagick works the quality out from the
    // quantization tables.
    for (std::string_view line : {"Format: JPEG", "Geometry: 1600x500+0+0", "Interlace: None", "Quality: 86",
                                  "jpeg:sampling-factor: 2x2,1x1,1x1"}) {
      EXPECT_NE(verbose.find(line), std::string::npos) << line << "\n" << verbose;
    }
  }
}

TEST(MozaikTools, PngRowsDecodeAsThePortableDecoderReadsThem) {
  // PNGs written by ImageMagick with adaptive filtering, so that rows use every
  // filter, in each colour type that is inflated row by row here.
  TempDir tmp;
  fixture::Image noise = fixture::Image::filled(97, 61, {0, 0, 0, 0});
  for (int y = 0; y < noise.height; ++y) {
    for (int x = 0; x < noise.width; ++x) {
      // Neighbouring pixels differ strongly and the x * y term keeps rows from repeating. For
      // example, x = 1, y = 1, k = 0 gives 37 + 91 + 1 = 129. Alpha follows a pattern of its own,
      // so partly transparent pixels occur too.
      auto v = [&](int k) { return static_cast<std::uint16_t>((x * 37 + y * 91 + k * 53 + x * y) % 256); };
      noise.set(x, y, {v(0), v(1), v(2), static_cast<std::uint16_t>((x * 13 + y * 7) % 256)});
    }
  }
  auto source = writeFile(tmp.path(), "source.png", fixture::png(noise));
  // PNG colour types: 0 is grey, 2 is RGB, 4 is grey with alpha, 6 is RGB with alpha. Types below
  // 4 lose their alpha, and the multiples of 4 become grey.
  for (int type : {0, 2, 4, 6}) {
    auto png = tmp.path() / ("type" + std::to_string(type) + ".png");
    auto [made, ok] = run("convert " + shellQuote(source) + (type < 4 ? " -alpha off" : "") +
                          (type % 4 == 0 ? " -colorspace Gray" : "") +
                          " -depth 8 -define png:compression-filter=5 -define png:color-type=" + std::to_string(type) +
                          " " + shellQuote(png));
    ASSERT_TRUE(ok) << made;
    std::string file = *readFile(png);
    // Byte 25 is the colour type in the header chunk: 8 bytes of signature, 4 of length, 4 of
    // chunk name, 4 of width, 4 of height and 1 of bit depth come before it. ImageMagick might
    // have chosen another type than the one asked for.
    ASSERT_EQ(file[25], type);
    // A tRNS chunk would give types 0 and 2 transparency, and the three-channel reference below
    // would not show it.
    ASSERT_EQ(file.find("tRNS"), std::string::npos);

    Block ours;
    auto size = decodePng(file, ours);
    ASSERT_OK(size) << type;
    ASSERT_EQ(*size, (Size{97, 61}));
    const bool alpha = type >= 4;
    int w = 0, h = 0, n = 0;
    stbi_uc* reference = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file.data()),
                                               static_cast<int>(file.size()), &w, &h, &n, alpha ? 4 : 3);
    ASSERT_NE(reference, nullptr);
    // The comparison reads three bytes a pixel, so flattening has to leave the RGB values packed
    // at the front of the four-channel buffer.
    if (alpha) flattenOnWhite(reference, std::int64_t{w} * h);
    EXPECT_EQ(std::memcmp(ours.data(), reference, size_t{97} * 61 * 3), 0) << "colour type " << type;
    stbi_image_free(reference);
  }
}

TEST(MozaikTools, CmykAndYcckJpegsKeepTheirColoursAsImageMagickReadsThem) {
  // A CMYK JPEG that ImageMagick writes, and a YCCK one as Adobe's programs write
  // them; ImageMagick's reading of each is the judge.
  TempDir tmp;
  fixture::Image colours = fixture::Image::filled(48, 32, {0, 0, 0});
  for (int y = 0; y < colours.height; ++y) {
    for (int x = 0; x < colours.width; ++x) {
      // The values stay within a byte: red ends at 47 * 5 = 235 and green at 255 - 31 * 7 = 38.
      // Blue jumps at x = 24, which adds a hard edge to the smooth ramps.
      colours.set(x, y,
                  {static_cast<std::uint16_t>(x * 5), static_cast<std::uint16_t>(255 - y * 7),
                   static_cast<std::uint16_t>(x < 24 ? 40 : 220)});
    }
  }
  auto source = writeFile(tmp.path(), "source.png", fixture::png(colours));
  auto cmyk = tmp.path() / "cmyk.jpg";
  auto [made, ok] = run("convert " + shellQuote(source) + " -colorspace CMYK -quality 95 " + shellQuote(cmyk));
  ASSERT_TRUE(ok) << made;
  auto ycck = writeFile(tmp.path(), "ycck.jpg", fixture::cmykJpeg(colours, true));

  for (const auto& jpeg : {cmyk, ycck}) {
    auto [kind, identified] = run("identify -format '%[colorspace]' " + shellQuote(jpeg));
    // ImageMagick reports CMYK for the YCCK file as well, because it undoes the YCC step while
    // reading.
    ASSERT_EQ(kind, "CMYK") << pathToUtf8(jpeg);
    auto [theirs, read] = run("convert " + shellQuote(jpeg) + " -colorspace sRGB -depth 8 rgb:-");
    ASSERT_TRUE(read) << theirs;
    // Raw RGB has no header, so the size is exactly 4608 bytes. A warning mixed in from standard
    // error would show up here instead of shifting the pixels compared below.
    ASSERT_EQ(theirs.size(), size_t{48} * 32 * 3);

    Block ours;
    auto size = decodeJpeg(*readFile(jpeg), ours);
    ASSERT_OK(size) << pathToUtf8(jpeg);
    ASSERT_EQ(size->picture, (Size{48, 32}));
    ASSERT_EQ(size->step, 1);
    int worst = 0;
    for (size_t i = 0; i < theirs.size(); ++i) {
      // The cast matters where char is signed: a byte of 200 would otherwise count as -56.
      worst = std::max(worst, std::abs(int{ours.data()[i]} - static_cast<unsigned char>(theirs[i])));
    }
    // The two decoders may round differently, so a channel may be off by up to 2.
    EXPECT_LE(worst, 2) << pathToUtf8(jpeg);
  }
}

}  // namespace
}  // namespace kl::mozaik
