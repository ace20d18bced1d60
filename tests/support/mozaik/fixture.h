#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

// Mozaik install trees and pictures for tests and the demo.
namespace kl::mozaik::fixture {

using Seconds = std::chrono::sys_seconds;

using TempDir = kl::test::TempDir;

// Writes `content` to `relative` ("/" between folders, UTF-8) under `root`, making
// the folders on the way. Returns the file's path.
std::filesystem::path writeFile(const std::filesystem::path& root, std::string_view relative,
                                std::string_view content = "x");
std::filesystem::path writeFile(const std::filesystem::path& root, std::string_view relative, std::string_view content,
                                Seconds modified);
void setModified(const std::filesystem::path& file, Seconds modified);

// Mozaik.exe, Mozaik.deps.json naming `version`, and the list of recent jobs (the
// first line is a header Mozaik writes, the second names the job used last).
void writeInstall(const std::filesystem::path& root, std::string_view version, std::string_view currentJob);

// Pixels of a picture, row by row, each of `channels` samples (1 grey, 2 grey and
// alpha, 3 RGB, 4 RGBA) of 8 or 16 bits as `depth` says.
struct Image {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<std::uint16_t> samples;

  static Image filled(int width, int height, std::vector<std::uint16_t> pixel);
  void set(int x, int y, const std::vector<std::uint16_t>& pixel);
};

// `transparent`, when given, is the grey or RGB colour that stands for transparency.
std::string png(const Image& image, int depth = 8, const std::vector<std::uint16_t>& transparent = {});
// A PNG header that claims the size but holds no pixels.
std::string pngHeader(int width, int height);
// Baseline JPEG of an 8-bit RGB image.
std::string jpeg(const Image& image, int quality = 90);
// A CMYK or YCCK JPEG of an 8-bit RGB image, as Adobe's programs write them.
std::string cmykJpeg(const Image& image, bool ycck);

// A whole sample install: three jobs with rooms, optimizer files, labels, backups,
// viewer pictures, render runs and drawings, and the Data folder.
void writeSample(const std::filesystem::path& root);

}  // namespace kl::mozaik::fixture
