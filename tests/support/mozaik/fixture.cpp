/*
 * Builds sample Mozaik install trees on disk and encodes small test pictures in memory. The files
 * go through writeFile, which makes missing folders on the way, so writeInstall and writeSample
 * are mostly lists of paths and contents. The picture functions turn an Image into the bytes of a
 * finished picture file, which the caller can pass on to writeFile. PNG chunks are put together by
 * hand around zlib, while JPEG goes through stb for RGB and through libjpeg for four inks.
 */
#include "support/mozaik/fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include <jpeglib.h>
#include <stb/stb_image_write.h>
#include <zlib.h>

#include "base/text.h"
#include "mozaik/pack.h"

namespace kl::mozaik::fixture {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path writeFile(const fs::path& root, std::string_view relative, std::string_view content) {
  fs::path file = root / pathFromUtf8(relative);
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // A failed open or write leaves the stream failed, and flushing forces out buffered bytes, so
  // this one check covers all three steps.
  if (!out.flush()) throw std::runtime_error("could not write " + pathToUtf8(file));
  return file;
}

fs::path writeFile(const fs::path& root, std::string_view relative, std::string_view content, Seconds modified) {
  fs::path file = writeFile(root, relative, content);
  // The time has to be set after the content is written and the stream closed, because writing
  // moves it.
  setModified(file, modified);
  return file;
}

void setModified(const fs::path& file, Seconds modified) {
  // The file clock may count from another epoch than the system clock, so the time is converted,
  // not cast.
  fs::last_write_time(file, std::chrono::file_clock::from_sys(modified));
}

void writeInstall(const fs::path& root, std::string_view version, std::string_view currentJob) {
  writeFile(root, "Mozaik.exe", "MZ");
  writeFile(root, "Mozaik.deps.json",
            "{\n  \"targets\": {\n    \".NETCoreApp,Version=v8.0\": {\n      \"Mozaik/" + std::string(version) +
                "\": {\"dependencies\": {}}\n    }\n  }\n}\n");
  writeFile(root, "Settings/MozaikMRU.dat", "[Recent jobs]\r\n" + std::string(currentJob) + "\r\n");
  // An install without jobs still gets its Jobs folder.
  fs::create_directories(root / "Jobs");
}

// The channel count is the length of `pixel`: {200, 180, 150} makes an RGB picture, a fourth value
// makes it RGBA.
Image Image::filled(int width, int height, std::vector<std::uint16_t> pixel) {
  Image image{width, height, static_cast<int>(pixel.size()), {}};
  image.samples.reserve(static_cast<size_t>(width) * height * pixel.size());
  for (int i = 0; i < width * height; ++i) image.samples.insert(image.samples.end(), pixel.begin(), pixel.end());
  return image;
}

// Overwrites one pixel in place. With width 320 and 3 channels, pixel (5, 2) starts at sample (2 *
// 320 + 5) * 3 = 1935. The position must lie inside the picture and `pixel` must hold `channels`
// samples, as a longer one would run into its neighbour.
void Image::set(int x, int y, const std::vector<std::uint16_t>& pixel) {
  std::ranges::copy(pixel, samples.begin() + (static_cast<size_t>(y) * width + x) * channels);
}

namespace {

// PNG numbers are big-endian: 320 becomes the bytes 00 00 01 40.
void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// The length counts only the data, but the checksum covers type and data together, so the two are
// joined first.
void chunk(std::string& out, std::string_view type, std::string_view data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type) + std::string(data);
  out += body;
  put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

std::string header(int width, int height, int depth, int colourType) {
  std::string ihdr;
  put32(ihdr, static_cast<std::uint32_t>(width));
  put32(ihdr, static_cast<std::uint32_t>(height));
  // The three zeros are the compression method, the filter method and no interlacing, which brings
  // IHDR to its 13 bytes.
  ihdr += {static_cast<char>(depth), static_cast<char>(colourType), 0, 0, 0};
  std::string out = "\x89PNG\r\n\x1a\n";
  chunk(out, "IHDR", ihdr);
  return out;
}

// stb hands over the JPEG in pieces, so each call appends to the string behind `context`.
void appendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

std::string png(const Image& image, int depth, const std::vector<std::uint16_t>& transparent) {
  // Indexed by channel count: 1 is grey (0), 2 grey with alpha (4), 3 RGB (2), 4 RGBA (6). Entry 0
  // is filler.
  static constexpr int colourTypes[] = {0, 0, 4, 2, 6};
  std::string raw;
  for (int y = 0; y < image.height; ++y) {
    raw.push_back(0);  // no filter
    for (int i = 0; i < image.width * image.channels; ++i) {
      std::uint16_t s = image.samples[static_cast<size_t>(y) * image.width * image.channels + i];
      // Samples of 16 bits go out high byte first, so 0x1234 becomes 12 34. At depth 8 only the
      // low byte is written, so samples must stay within 255.
      if (depth == 16) raw.push_back(static_cast<char>(s >> 8));
      raw.push_back(static_cast<char>(s & 0xff));
    }
  }
  // compressBound gives the worst case, so the output fits. compress2 then sets `length` to the
  // size really used, and the buffer is cut to it.
  uLongf length = compressBound(raw.size());
  std::string idat(length, '\0');
  compress2(reinterpret_cast<Bytef*>(idat.data()), &length, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 6);
  idat.resize(length);
  std::string out = header(image.width, image.height, depth, colourTypes[image.channels]);
  if (!transparent.empty()) {
    std::string key;
    // tRNS takes two bytes for each sample even at depth 8, and the chunk must come before IDAT.
    for (std::uint16_t s : transparent) key += {static_cast<char>(s >> 8), static_cast<char>(s & 0xff)};
    chunk(out, "tRNS", key);
  }
  chunk(out, "IDAT", idat);
  chunk(out, "IEND", "");
  return out;
}

// With no IDAT the result is 45 bytes whatever size it claims: 8 of signature, 25 of IHDR and 12
// of IEND.
std::string pngHeader(int width, int height) {
  std::string out = header(width, height, 8, 2);
  chunk(out, "IEND", "");
  return out;
}

std::string jpeg(const Image& image, int quality) {
  std::vector<unsigned char> rgb(image.samples.begin(), image.samples.end());
  std::string out;
  stbi_write_jpg_to_func(appendBytes, &out, image.width, image.height, image.channels, rgb.data(), quality);
  return out;
}

std::string cmykJpeg(const Image& image, bool ycck) {
  // Adobe's inverted samples, 255 for no ink, with the least ink that makes the colour.
  std::vector<unsigned char> cmyk;
  for (size_t i = 0; i < image.samples.size(); i += 3) {
    unsigned r = image.samples[i], g = image.samples[i + 1], b = image.samples[i + 2];
    unsigned k = std::max({r, g, b});
    // The largest channel becomes K and the others are scaled up to it, rounded to nearest. For
    // (200, 180, 150), k is 200 and the samples are 255, 230, 191, 200. Black would divide by
    // zero, so it gets 255, 255, 255, 0: black ink alone.
    for (unsigned v : {r, g, b}) cmyk.push_back(static_cast<unsigned char>(k == 0 ? 255 : (v * 255 + k / 2) / k));
    cmyk.push_back(static_cast<unsigned char>(k));
  }
  jpeg_compress_struct c;
  jpeg_error_mgr errors;
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the buffer itself because `bytes` is null. Pointer and size are final only
  // after jpeg_finish_compress, and the buffer is freed here with std::free.
  jpeg_mem_dest(&c, &bytes, &size);
  c.image_width = static_cast<JDIMENSION>(image.width);
  c.image_height = static_cast<JDIMENSION>(image.height);
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  // The defaults depend on in_color_space, so that is set before, and they choose a colour space
  // of their own, so jpeg_set_colorspace comes after.
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, ycck ? JCS_YCCK : JCS_CMYK);  // writes Adobe's marker
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  // jpeg_write_scanlines moves next_scanline on, which ends the loop.
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = cmyk.data() + static_cast<size_t>(c.next_scanline) * image.width * 4;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<const char*>(bytes), size);
  std::free(bytes);
  return out;
}

void writeSample(const fs::path& root) {
  // A fixed start keeps the modified times the same on every run, and the offsets put them in
  // order.
  const Seconds base =
      std::chrono::floor<std::chrono::seconds>(std::chrono::sys_days{std::chrono::year{2025} / 3 / 14}) + 9h;
  writeInstall(root, "7.2.1.4", "Smith Kitchen");
  for (std::string_view name : dataFiles) writeFile(root, "Data/" + std::string(name), "data " + std::string(name));
  writeFile(root, "Data/Fonts.dat", "not packed");

  const fs::path smith = root / "Jobs" / "Smith Kitchen";
  writeFile(smith, "Room0.des", "room 0", base);
  writeFile(smith, "Room1.des", "room 1: Kitchen", base + 10min);
  writeFile(smith, "Room2.des", "room 2: Pantry", base + 20min);
  writeFile(smith, "Smith Kitchen.opt", "<Optimization><OptimizeSheet Material=\"Maple\"/></Optimization>");
  writeFile(smith, "Smith Kitchen-labelstatus.xml", "<Labels/>");
  // Has the same file name as a current room but other content, so only the folder tells them
  // apart.
  writeFile(smith, "backups/Room1.des", "an old room 1");
  writeFile(smith, "DXFs/Plans/Room1Plan.dxf", "0\nSECTION\n", base + 5min);
  writeFile(smith, "DXFs/Elevations/Room1Elevation1_1.dxf", "0\nSECTION\n", base + 5min);
  writeFile(smith, "DXFs/Plans/Room2Plan.dxf", "0\nSECTION\n", base + 5min);  // room 2 changed since
  // The wall has three channels and can go to jpeg; the glass has alpha and is only written as
  // PNG.
  Image wall = Image::filled(320, 200, {200, 180, 150});
  Image glass = Image::filled(320, 200, {90, 140, 200, 128});
  writeFile(smith, "2D3DViewerPictures/Room Kitchen - Front.png", png(glass));
  writeFile(smith, "Pictures/Room Pantry - Shelves.jpg", jpeg(wall));
  // Room 1 has two runs that share a picture name, so a render is identified by its run folder as
  // well.
  writeFile(smith, "Renders/2025-03-14 T09-40-00 #1 Kitchen/Kitchen Render 1.png", png(wall));
  writeFile(smith, "Renders/2025-03-14 T09-40-00 #1 Kitchen/Kitchen Render 2.png", png(wall));
  writeFile(smith, "Renders/2025-03-14 T09-50-00 #1 Kitchen/Kitchen Render 1.png", png(glass));
  writeFile(smith, "Renders/2025-03-14 T09-45-00 #2 Pantry/Render.jpg", jpeg(wall));

  const fs::path jones = root / "Jobs" / "Jones Bath";
  writeFile(jones, "Room1.des", "room 1: Bath", base + 30min);
  std::string wide;
  // A zero byte after each character makes this UTF-16 little-endian without a byte order mark, so
  // "<" becomes 3C 00.
  for (char c : std::string_view("<OptimizeSheet/>")) wide += {c, '\0'};
  writeFile(jones, "Jones Bath.opt", wide);

  const fs::path garage = root / "Jobs" / "Garage";
  writeFile(garage, "Room1.des", "room 1: Garage", base + 40min);
  writeFile(garage, "Garage.opt", "not optimized yet");

  // A folder under Jobs that holds no room file.
  writeFile(root / "Jobs" / "Notes", "readme.txt", "not a job");
}

}  // namespace kl::mozaik::fixture
