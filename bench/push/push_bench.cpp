// Peak memory of a Mozaik push of a 40 MB archive with 40 pictures of 12 megapixels.
//   push_bench write <folder>   writes the Mozaik install (in a process of its own,
//                               so its memory does not count)
//   push_bench push <folder>    pushes its job to a service that keeps nothing
//   push_bench pack <folder>    only packs the job, to show the packer's own share
#include <sys/resource.h>

#include <cstdio>
#include <random>

#include <cstring>

#include "app/app.h"
#include "base/base64.h"
#include "base/env.h"
#include "base/text.h"
#include "support/mozaik/fixture.h"
#include "sys/http.h"
#include "sys/protect.h"

namespace {

using namespace kl;

constexpr size_t kRoomBytes = 39 * 1024 * 1024 + 512 * 1024;  // random, so the archive is as large
constexpr int kPictures = 40;
constexpr int kPictureWidth = 4032, kPictureHeight = 3024;
// What one decoded picture may add to the peak, beside the archive.
constexpr double kPictureBytes = 4.0 * kPictureWidth * kPictureHeight;

long peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Answers like the service and keeps nothing: it walks the body's pieces where they
// lie, as a transport that streams them does.
struct CountingService final : sys::Http {
  size_t largest = 0;
  Result<sys::HttpResponse> send(const Context&, const sys::HttpRequest& request, size_t) override {
    size_t bytes = 0;
    for (std::string_view piece : request.body) bytes += piece.size();
    largest = std::max(largest, bytes);
    if (request.url.ends_with("/v1/account")) {
      return sys::HttpResponse{
          200, {}, R"({"account_name":"Bench","scopes":["imports:write","jobs:read","jobs:write","meta:read"]})"};
    }
    if (request.url.ends_with("/imports/mozaik")) {
      return sys::HttpResponse{201, {}, R"({"import_id":"i","pictures":40})"};
    }
    return sys::HttpResponse{200, {}, R"({"id":"j","reference":"J-1","name":"Bench"})"};
  }
};

struct PlainProtection final : sys::DataProtection {
  Result<std::string> protect(std::string_view b) override { return std::string(b); }
  Result<std::string> unprotect(std::string_view b) override { return std::string(b); }
};

void write(const std::filesystem::path& root) {
  namespace fx = mozaik::fixture;
  fx::writeInstall(root, "7.2", "Bench");
  std::mt19937_64 random(7);
  std::string room(kRoomBytes, '\0');
  for (size_t i = 0; i + 8 <= room.size(); i += 8) {
    uint64_t v = random();
    std::memcpy(room.data() + i, &v, 8);
  }
  fx::writeFile(root, "Jobs/Bench/Room1.des", room);
  // Pictures of a camera's size, as photos of rooms and renders at full size come:
  // smooth shading with a little grain, half of them JPEG and half PNG.
  fx::Image image = fx::Image::filled(kPictureWidth, kPictureHeight, {0, 0, 0});
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      auto grain = static_cast<uint16_t>(random() % 8);
      image.set(x, y,
                {static_cast<uint16_t>(x * 200 / kPictureWidth + grain),
                 static_cast<uint16_t>(y * 200 / kPictureHeight + grain), static_cast<uint16_t>(120 + grain)});
    }
  }
  std::string png = fx::png(image);
  std::string jpeg = fx::jpeg(image, 92);
  for (int i = 0; i < kPictures; ++i) {
    fx::writeFile(root, fmt::format("Jobs/Bench/Pictures/p{:02}.{}", i, i % 2 ? "jpg" : "png"), i % 2 ? jpeg : png);
  }
}

int push(const std::filesystem::path& root) {
  setEnv("KERFLOOM_MOZAIK_ROOT", pathToUtf8(root));
  setEnv("APPDATA", pathToUtf8(root / "AppData"));
  PlainProtection protection;
  CountingService service;
  auto app = app::App::New(app::Ports{protection, service, {}});
  if (!app) return std::fprintf(stderr, "%s\n", app.error().message().c_str()), 1;
  (*app)->SetSource(app::Source::mozaik);
  (*app)->PickMozaik(pathToUtf8(root / "Jobs" / "Bench"));
  (*app)->Refresh(Context::background());
  nlohmann::json code = {{"a", "http://127.0.0.1:1"}, {"u", "http://127.0.0.1:2"}, {"t", "t"}, {"k", "k"}};
  auto connected = (*app)->Connect(Context::background(), "klpush1." + base64UrlEncode(code.dump()));
  if (!connected) return std::fprintf(stderr, "%s\n", connected.error().message().c_str()), 1;

  long before = peakKilobytes();
  auto pushed = (*app)->Push(Context::background(), "j");
  long after = peakKilobytes();
  if (!pushed) return std::fprintf(stderr, "%s\n", pushed.error().message().c_str()), 1;
  // The archive is what travels as base64 in the body, less the pictures.
  double archive = 0;
  for (auto& entry : std::filesystem::recursive_directory_iterator(root / "Jobs" / "Bench")) {
    if (entry.is_regular_file() && entry.path().filename() == "Room1.des") archive = double(entry.file_size());
  }
  std::printf("request body      %8.1f MB (archive and 40 pictures in base64)\n", service.largest / 1048576.0);
  std::printf("archive (about)   %8.1f MB\n", archive / 1048576.0);
  std::printf("peak before push  %8.1f MB\n", before / 1024.0);
  std::printf("peak during push  %8.1f MB\n", after / 1024.0);
  std::printf("peak / archive    %8.2f\n", after * 1024.0 / archive);
  // The pictures are converted before the archive is made, so the push holds the larger
  // of the two parts and not both.
  double parts = archive + kPictureBytes;
  std::printf("peak / (archive + one decoded picture of %.1f MB) %5.2f (the aim: at most 1.2)\n",
              kPictureBytes / 1048576.0, after * 1024.0 / parts);
  return after * 1024.0 <= 1.2 * parts ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return std::fprintf(stderr, "usage: push_bench write|push <folder>\n"), 2;
  std::string mode = argv[1];
  std::filesystem::path root = pathFromUtf8(argv[2]);
  if (mode == "write") return write(root), 0;
  if (mode == "push") return push(root);
  if (mode == "pack") {
    mozaik::Install install{pathToUtf8(root)};
    auto jobs = install.Jobs();
    if (!jobs || jobs->empty()) return std::fprintf(stderr, "no job in %s\n", argv[2]), 1;
    auto archive = install.Pack(app::kMostJobBytes, true, jobs->front());
    if (!archive) return std::fprintf(stderr, "%s\n", archive.error().message().c_str()), 1;
    std::printf("packing alone     %8.1f MB peak for a %.1f MB archive\n", peakKilobytes() / 1024.0,
                archive->size() / 1048576.0);
    base64EncodeInPlace(*archive);
    std::printf("and its base64    %8.1f MB peak\n", peakKilobytes() / 1024.0);
    return 0;
  }
  return 2;
}
