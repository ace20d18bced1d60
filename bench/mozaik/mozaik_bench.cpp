// Packing a job and converting pictures, against zip, pigz, ImageMagick and vipsthumbnail
// on the same input.
//   mozaik_bench <work folder> [pack|pictures|camera]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "base/file.h"
#include "base/text.h"
#include "mozaik/install.h"
#include "mozaik/jpeg_codec.h"
#include "mozaik/pictures.h"
#include "mozaik/shrink.h"
#include "support/mozaik/fixture.h"

namespace fs = std::filesystem;
using kl::mozaik::fixture::Image;
using kl::mozaik::fixture::writeFile;

namespace {

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Wall time of a single call, taken on the steady clock so that a clock change cannot bend it.
// Whatever the callable does counts, so callers keep setup such as deleting old output outside it.
template <class F>
double timeIt(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return seconds(std::chrono::steady_clock::now() - start);
}

// Single quotes make the shell take the path as one word, which the "Big Job" folder needs because
// of its space.
std::string shellQuote(const fs::path& p) {
  std::string quoted(1, '\'');
  quoted += kl::pathToUtf8(p);
  quoted += '\'';
  return quoted;
}

// A non-zero status ends the whole benchmark, so a tool that fails early cannot enter the figures
// as a fast one.
void runOrDie(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// Text that compresses about as well as Mozaik's XML room and optimizer files.
std::string roomText(size_t size, std::mt19937& random) {
  static const char* words[] = {"<Cabinet",
                                "<Part",
                                "<Face",
                                "<Hardware",
                                "<Edge",
                                " Width=\"",
                                " Height=\"",
                                " Depth=\"",
                                " Material=\"Maple 3/4\"",
                                " Name=\"Base 2 Door\"",
                                "\"/>\n",
                                " X=\"",
                                " Y=\"",
                                " Grain=\"Vertical\"",
                                "</Cabinet>\n",
                                " ID=\"",
                                " Qty=\""};
  std::string out;
  // The loop overshoots by less than one fragment (21 characters at the longest) plus six digits,
  // so 64 spare bytes keep the string from growing again.
  out.reserve(size + 64);
  std::uniform_int_distribution<int> word(0, std::size(words) - 1);
  std::uniform_int_distribution<int> number(0, 99999);
  while (out.size() < size) {
    out += words[word(random)];
    // Six characters of the fixed six-decimal text: 1234 becomes 12.34, then "12.340000", then
    // "12.340".
    out += std::to_string(number(random) / 100.0).substr(0, 6);
  }
  // Cutting the overshoot makes the length exact, which the caller's count of 900'000 per room
  // relies on. The text may end in the middle of a fragment.
  out.resize(size);
  return out;
}

struct PackFigures {
  double ours, zip, pigz;
  size_t oursBytes, zipBytes, pigzBytes;
};

PackFigures benchPack(const fs::path& work) {
  fs::path root = work / "pack";
  fs::remove_all(root);
  kl::mozaik::fixture::writeInstall(root, "7.2", "Big Job");
  fs::path job = root / "Jobs" / "Big Job";
  std::mt19937 random(7);
  size_t total = 0;
  for (int i = 1; i <= 140; ++i) {
    writeFile(job, "Room" + std::to_string(i) + ".des", roomText(900'000, random));
    total += 900'000;
  }
  for (int i = 1; i <= 12; ++i) {
    std::string opt = roomText(3'000'000, random);
    writeFile(job, "Sheets" + std::to_string(i) + ".opt", opt);
    total += opt.size();
  }
  // One large file that only packs well when it is split across threads.
  std::string db = roomText(40'000'000, random);
  for (size_t i = 0; i < db.size(); i += 97) db[i] = static_cast<char>(random());
  writeFile(job, "jobdata.db", db);
  total += db.size();
  for (int i = 1; i <= 60; ++i)
    writeFile(job, "Room" + std::to_string(i) + "-labelstatus.xml", roomText(20'000, random));
  std::printf("pack: a job of %.0f MB in %zu files\n", total / 1048576.0, size_t{140 + 12 + 1 + 60});

  kl::mozaik::Install install{kl::pathToUtf8(root)};
  kl::mozaik::Job target{"Big Job", kl::pathToUtf8(job), {}, 140, false};
  std::string archive;
  double ours = 1e9, zip = 1e9, pigz = 1e9;
  for (int round = 0; round < 3; ++round) {
    ours = std::min(ours, timeIt([&] {
                      auto packed = install.Pack(std::int64_t{1} << 32, true, target);
                      if (!packed) {
                        std::fprintf(stderr, "pack failed: %s\n", packed.error().message().c_str());
                        std::exit(1);
                      }
                      archive = std::move(*packed);
                    }));
    fs::path out = work / "zip-5.zip";
    fs::remove(out);
    zip = std::min(zip, timeIt([&] {
                     runOrDie("cd " + shellQuote(root / "Jobs") + " && zip -q -5 -r " + shellQuote(out) + " 'Big Job'");
                   }));
    // pigz on all the cores this process may use, as ours does.
    pigz = std::min(pigz, timeIt([&] {
                      runOrDie("cd " + shellQuote(root / "Jobs") + " && tar -cf - 'Big Job' | pigz -5 > " +
                               shellQuote(work / "pigz-5.tar.gz"));
                    }));
  }
  return {ours,
          zip,
          pigz,
          archive.size(),
          static_cast<size_t>(fs::file_size(work / "zip-5.zip")),
          static_cast<size_t>(fs::file_size(work / "pigz-5.tar.gz"))};
}

// Smooth shading with grain, as renders and photos of rooms have.
Image photo(int w, int h, int channels, unsigned seed) {
  Image image{w, h, channels, std::vector<std::uint16_t>(static_cast<size_t>(w) * h * channels)};
  std::mt19937 random(seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Samples lie row by row with the channels of a pixel side by side: pixel x = 1, y = 2 of a
      // 4032 wide RGB picture starts at (2 * 4032 + 1) * 3 = 24195.
      std::uint16_t* p = image.samples.data() + (static_cast<size_t>(y) * w + x) * channels;
      // One value from -4 to 4 shared by the three colours, so the grain changes brightness and
      // hardly the hue.
      int grain = static_cast<int>(random() % 9) - 4;
      // Without the clamp a negative sum at the left edge would wrap to a huge unsigned sample. At
      // the other end blue reaches 254 + 60 = 314 in the last corner before grain and is held at
      // 255.
      p[0] = static_cast<std::uint16_t>(std::clamp(x * 255 / w + grain, 0, 255));
      p[1] = static_cast<std::uint16_t>(std::clamp(y * 255 / h + grain, 0, 255));
      p[2] = static_cast<std::uint16_t>(std::clamp((x + y) * 255 / (w + h) + 60 + grain, 0, 255));
      // The left eighth, 504 of 4032 columns, is fully transparent, so converting the PNG to JPEG
      // has to deal with a background.
      if (channels == 4) p[3] = static_cast<std::uint16_t>(x < w / 8 ? 0 : 255);
    }
  }
  return image;
}

// Converts the pictures as a push does, one at a time with one workspace, failing the
// bench on any error.
template <class Take>
void convertAll(const std::vector<fs::path>& inputs, Take&& take) {
  kl::mozaik::Workspace workspace;
  for (const fs::path& in : inputs) {
    kl::mozaik::Picture picture{"", "", kl::pathToUtf8(in), "viewer"};
    auto jpeg = picture.JPEG(1600, workspace);
    if (!jpeg) {
      std::fprintf(stderr, "convert failed: %s\n", jpeg.error().message().c_str());
      std::exit(1);
    }
    take(picture, std::move(*jpeg));
  }
}

// The real ImageMagick, whatever else is first on PATH.
std::string imageMagick() { return fs::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert"; }

// ImageMagick's conversion of each picture to what a push sends, as `out` names it.
template <class Out>
double timeMagick(const std::vector<fs::path>& inputs, Out&& out) {
  const std::string convert = imageMagick();
  return timeIt([&] {
    for (const fs::path& in : inputs) {
      runOrDie(convert + " " + shellQuote(in) +
               " -background white -flatten -filter Box -resize 1600x1600 -quality 86 -sampling-factor 4:2:0 " +
               shellQuote(out(in)));
    }
  });
}

// The times cover the whole set of 40 pictures, while the sizes are those of one converted JPEG
// input.
struct PictureFigures {
  double ours, floor, magick;
  size_t oursBytes, standardBytes, magickBytes;
};

// What decoding alone takes with libjpeg-turbo and libpng: the floor no conversion
// goes below.
double decodeFloor(const std::vector<fs::path>& inputs) {
  // Shared by the pictures, so after the first large one the buffer is reused and allocation
  // hardly counts in the floor.
  std::vector<std::uint8_t> pixels;
  return timeIt([&] {
    for (const fs::path& in : inputs) {
      std::string file = *kl::readFile(in);
      if (in.extension() == ".jpg") {
        jpeg_decompress_struct d;
        jpeg_error_mgr err;
        // The standard handler ends the process on a fatal error, which is why the calls below
        // check no result.
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(file.data()), file.size());
        jpeg_read_header(&d, TRUE);
        // Reading the header sets the default colour space, so the choice must come after it and
        // before decompression starts. RGB gives the three bytes per pixel that the buffer size
        // and the row step assume.
        d.out_color_space = JCS_RGB;
        jpeg_start_decompress(&d);
        pixels.resize(size_t{d.output_width} * d.output_height * 3);
        while (d.output_scanline < d.output_height) {
          // output_scanline counts the rows already delivered, so it is also the index of the
          // next: at 4032 wide, row 10 starts at byte 120,960.
          JSAMPROW row = pixels.data() + size_t{d.output_scanline} * d.output_width * 3;
          jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
      } else {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, file.data(), file.size());
        // The format is set before PNG_IMAGE_SIZE, which computes from it: 4032 x 3024 x 4 =
        // 48,771,072 bytes.
        image.format = PNG_FORMAT_RGBA;
        pixels.resize(PNG_IMAGE_SIZE(image));
        // A row stride of 0 means tightly packed rows, and no background is needed because RGBA
        // keeps the transparency.
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
          std::fprintf(stderr, "libpng: %s\n", image.message);
          std::exit(1);
        }
      }
    }
  });
}

// Our shrunk pixels of the first input, encoded by our encoder and by the portable
// one with the standard Huffman tables that the program used before.
std::pair<size_t, size_t> encoderSizes(const fs::path& input) {
  kl::mozaik::Block pixels;
  std::string file = *kl::readFile(input);
  kl::mozaik::DecodedJpeg decoded = *kl::mozaik::decodeJpeg(file, pixels, 1600);
  kl::mozaik::Size to = kl::mozaik::outputSize(decoded.picture, 1600);
  std::vector<std::uint8_t> shrunk(static_cast<size_t>(to.w) * to.h * 3);
  kl::mozaik::boxAverage(pixels.data(), decoded.picture, to, shrunk.data(), 1, decoded.step);
  Image image{to.w, to.h, 3, std::vector<std::uint16_t>(shrunk.begin(), shrunk.end())};
  return {kl::mozaik::encodeJpeg(shrunk.data(), to, 86)->size(), kl::mozaik::fixture::jpeg(image, 86).size()};
}

PictureFigures benchPictures(const fs::path& work) {
  fs::path folder = work / "pictures";
  fs::remove_all(folder);
  const int w = 4032, h = 3024;
  std::vector<fs::path> inputs;
  std::string jpeg = kl::mozaik::fixture::jpeg(photo(w, h, 3, 1), 92);
  std::string png = kl::mozaik::fixture::png(photo(w, h, 4, 2));
  for (int i = 0; i < 40; ++i) {
    bool isPng = i % 2 == 1;
    inputs.push_back(writeFile(folder, "in" + std::to_string(i) + (isPng ? ".png" : ".jpg"), isPng ? png : jpeg));
  }
  std::printf("pictures: 40 of %dx%d, half JPEG (%zu KB), half PNG with transparency (%zu KB)\n", w, h,
              jpeg.size() / 1024, png.size() / 1024);
  double floor = decodeFloor(inputs);
  size_t oursBytes = 0;
  double ours = timeIt([&] {
    convertAll(inputs, [&](const kl::mozaik::Picture& p, std::string jpeg) {
      if (p.Path.ends_with(".jpg")) oursBytes = jpeg.size();
      writeFile(folder, "ours.jpg", jpeg);
    });
  });
  double magick = timeMagick(
      inputs, [&](const fs::path& in) { return folder / (in.extension() == ".jpg" ? "magick.jpg" : "magick-png.jpg"); });
  auto [ourEncoder, standardEncoder] = encoderSizes(inputs.front());
  if (ourEncoder != oursBytes) std::fprintf(stderr, "the encoder alone gave %zu bytes\n", ourEncoder);
  return {ours, floor, magick, oursBytes, standardEncoder, static_cast<size_t>(fs::file_size(folder / "magick.jpg"))};
}

// A camera's picture of a room: the shading and grain of `photo`, with the door edges
// and wood grain that a shrink must keep, as soft as a lens and demosaicing leave them.
Image cameraPicture(int w, int h, unsigned seed) {
  Image image = photo(w, h, 3, seed);
  auto edge = [](int at, int period) {  // 1 on a frame line, falling to 0 over 3 pixels
    int d = std::abs(at % period - period / 2);
    return std::clamp((9 - d) / 3.0, 0.0, 1.0);
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint16_t* p = image.samples.data() + (static_cast<size_t>(y) * w + x) * 3;
      double frame = std::max(edge(x, 400), edge(y, 300));
      double wood = 9 * std::sin(2 * 3.14159265 * (x / 15.0 + y / 60.0));
      for (int c = 0; c < 3; ++c) {
        double v = (p[c] + wood) * (1 - frame) + (30 + c * 10) * frame;
        p[c] = static_cast<std::uint16_t>(std::clamp(static_cast<int>(v + 0.5), 0, 255));
      }
    }
  }
  return image;
}

// Peak signal to noise ratio of two RGB pictures of one size, in dB.
double psnr(const std::uint8_t* a, const std::uint8_t* b, size_t bytes) {
  double squares = 0;
  for (size_t i = 0; i < bytes; ++i) {
    double d = double(a[i]) - double(b[i]);
    squares += d * d;
  }
  return 10.0 * std::log10(255.0 * 255.0 / (squares / bytes));
}

std::vector<std::uint8_t> decodedRgb(const std::string& jpeg) {
  kl::mozaik::Block pixels;
  kl::mozaik::DecodedJpeg d = *kl::mozaik::decodeJpeg(jpeg, pixels);
  return {pixels.data(), pixels.data() + static_cast<size_t>(d.picture.w) * d.picture.h * 3};
}

struct CameraFigures {
  double ours, before, floor, magick, vips;  // vips is 0 without vipsthumbnail
  double oursPsnr, beforePsnr;
};

// 40 camera JPEGs to 1600 pixels: ours, as a push converts them, against the way they
// were converted before (decoded whole, then shrunk), decoding alone on one thread,
// ImageMagick and vipsthumbnail. Both our outputs are measured against the exact box
// average of the whole picture.
CameraFigures benchCamera(const fs::path& work) {
  fs::path folder = work / "camera";
  fs::remove_all(folder);
  const int w = 4032, h = 3024;
  std::vector<fs::path> inputs;
  for (unsigned i = 0; i < 4; ++i) {
    std::string jpeg = kl::mozaik::fixture::jpeg(cameraPicture(w, h, 10 + i), 92);
    if (i == 0) std::printf("camera: 40 JPEGs of %dx%d (%zu KB)\n", w, h, jpeg.size() / 1024);
    for (int copy = 0; copy < 10; ++copy) {
      inputs.push_back(writeFile(folder, "in" + std::to_string(i) + "-" + std::to_string(copy) + ".jpg", jpeg));
    }
  }
  const bool vips = std::system("command -v vipsthumbnail >/dev/null") == 0;
  std::string vipsCommand = "vipsthumbnail -s 1600x1600 -o " + shellQuote(folder / "vips" / "%s.jpg[Q=86]");
  for (const fs::path& in : inputs) vipsCommand += " " + shellQuote(in);
  fs::create_directories(folder / "vips");

  CameraFigures f{1e9, 1e9, 1e9, 0, vips ? 1e9 : 0, 0, 0};
  std::string last, before;
  kl::mozaik::Block pixels;
  std::vector<std::uint8_t> exact;
  for (int round = 0; round < 3; ++round) {
    f.floor = std::min(f.floor, decodeFloor(inputs));
    f.ours =
        std::min(f.ours, timeIt([&] {
                   convertAll(inputs, [&](const kl::mozaik::Picture&, std::string jpeg) { last = std::move(jpeg); });
                 }));
    f.before = std::min(f.before, timeIt([&] {
                          for (const fs::path& in : inputs) {
                            std::string file = *kl::readFile(in);
                            kl::mozaik::DecodedJpeg d = *kl::mozaik::decodeJpeg(file, pixels);
                            kl::mozaik::Size to = kl::mozaik::outputSize(d.picture, 1600);
                            exact.resize(static_cast<size_t>(to.w) * to.h * 3);
                            kl::mozaik::boxAverage(pixels.data(), d.picture, to, exact.data(), 8);
                            before = *kl::mozaik::encodeJpeg(exact.data(), to, 86);
                          }
                        }));
    if (vips) f.vips = std::min(f.vips, timeIt([&] { runOrDie(vipsCommand); }));
  }
  // Once: ImageMagick takes about as long as all the rest together.
  f.magick = timeMagick(inputs, [&](const fs::path&) { return folder / "magick.jpg"; });
  f.oursPsnr = psnr(decodedRgb(last).data(), exact.data(), exact.size());
  f.beforePsnr = psnr(decodedRgb(before).data(), exact.data(), exact.size());
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mozaik_bench <work folder> [pack|pictures|camera]\n");
    return 2;
  }
  fs::path work = kl::pathFromUtf8(argv[1]);
  std::string only = argc > 2 ? argv[2] : "";
  fs::create_directories(work);
  if (only.empty() || only == "pack") {
    PackFigures p = benchPack(work);
    std::printf("pack: ours %.3f s, zip -5 -r %.3f s, ratio %.2f (target <= 0.33 on 16 cores, <= 1.0 on 2)\n", p.ours,
                p.zip, p.ours / p.zip);
    std::printf("pack: tar | pigz -5 %.3f s, ours / pigz %.2f (target <= 0.6)\n", p.pigz, p.ours / p.pigz);
    std::printf("pack: ours %zu bytes, zip %zu bytes, size ratio %.4f (target within 1 %%); pigz %zu bytes\n",
                p.oursBytes, p.zipBytes, static_cast<double>(p.oursBytes) / p.zipBytes, p.pigzBytes);
  }
  if (only.empty() || only == "pictures") {
    PictureFigures f = benchPictures(work);
    std::printf("pictures: ours %.2f s, decoding alone %.2f s, ratio %.2f (target <= 1.3)\n", f.ours, f.floor,
                f.ours / f.floor);
    std::printf("pictures: ImageMagick %.2f s, ours / ImageMagick %.2f\n", f.magick, f.ours / f.magick);
    std::printf(
        "pictures: a JPEG's output %zu bytes, with standard Huffman tables %zu (%.1f %% smaller; target >= 15),"
        " ImageMagick %zu\n",
        f.oursBytes, f.standardBytes, 100.0 * (1.0 - double(f.oursBytes) / f.standardBytes), f.magickBytes);
  }
  if (only.empty() || only == "camera") {
    CameraFigures f = benchCamera(work);
    std::printf(
        "camera: ours %.2f s (one at a time), decoded whole then shrunk %.2f s, decoding alone on one thread %.2f s\n",
        f.ours, f.before, f.floor);
    std::printf("camera: ours / decoding alone %.2f, decoded whole then shrunk / decoding alone %.2f\n",
                f.ours / f.floor, f.before / f.floor);
    std::printf("camera: ImageMagick %.2f s, ours / ImageMagick %.2f\n", f.magick, f.ours / f.magick);
    if (f.vips > 0) {
      std::printf("camera: vipsthumbnail %.2f s, ours / vipsthumbnail %.2f\n", f.vips, f.ours / f.vips);
    } else {
      std::printf("camera: vipsthumbnail is not installed (Debian's libvips-tools)\n");
    }
    std::printf("camera: PSNR against the exact box average: ours %.2f dB, decoded whole %.2f dB (target: within 1)\n",
                f.oursPsnr, f.beforePsnr);
  }
  return 0;
}
