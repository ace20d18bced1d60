// The page server with a Cabinet Vision job open, for load tests: prints the page
// address and serves until it is ended.
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/app.h"
#include "app/server.h"
#include "sys/browser.h"
#include "sys/http.h"
#include "sys/protect.h"

namespace {

using namespace kl;

// The app needs its ports filled even though no service takes part. Failing at once keeps network
// time out of a load test.
struct NoService final : sys::Http {
  Result<sys::HttpResponse> send(const Context&, const sys::HttpRequest&, size_t) override {
    return fail("the benchmark calls no service");
  }
};
struct NoProtection final : sys::DataProtection {
  Result<std::string> protect(std::string_view) override { return fail("none"); }
  Result<std::string> unprotect(std::string_view) override { return fail("none"); }
};
struct NoBrowser final : sys::Browser {
  Result<> open(const std::string&) override { return fail("none"); }
};

cv::Report sampleReport() {
  cv::Report r;
  r.Tables["Job Info"] = {{{"Job Name", "Smith Kitchen"}, {"Job Number", "J-1234"}}};
  for (int i = 0; i < 400; ++i) r.Tables["Parts"].push_back({{"Name", "Side"}, {"Width", 23.5}});
  // Counted from the finished tables, so each count matches its rows: 1 for Job Info and 400 for
  // Parts.
  for (auto& [name, rows] : r.Tables) r.Counts[name] = static_cast<int64_t>(rows.size());
  return r;
}

}  // namespace

int main() {
  NoService service;
  NoProtection protection;
  NoBrowser browser;
  cv::Report report = sampleReport();
  // The reader holds the report by reference and returns a copy of it on each read, so the report
  // must outlive the app. Refresh below reads through it before serving starts.
  app::CabinetVisionReader reader{
      [] {
        return Result<std::vector<cv::Install>>(std::vector<cv::Install>{{"2024", "24.2", "(localdb)\\CV"}});
      },
      [&](const Context&, const cv::Install&) { return Result<cv::Report>(report); },
  };
  auto made = app::App::New(app::Ports{protection, service, reader});
  if (!made) return std::fprintf(stderr, "%s\n", made.error().message().c_str()), 1;
  (*made)->Refresh(Context::background());
  auto server =
      app::Serve(**made, app::PageTree(std::vector<app::PageFile>{{"index.html", "<!doctype html>"}}), browser);
  if (!server) return std::fprintf(stderr, "%s\n", server.error().message().c_str()), 1;
  std::printf("%s\n", (*server)->pageAddress().c_str());
  // Output to a pipe or file is buffered and main does not return, so without the flush a load
  // test waiting for the address would not see it.
  std::fflush(stdout);
  // Staying here keeps the server, the app and the ports alive, since they are locals of main.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
