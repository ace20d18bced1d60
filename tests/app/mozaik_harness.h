#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/text.h"
#include "support/app/harness.h"
#include "support/mozaik/fixture.h"

namespace kl::app {

// A Mozaik install read by the App: the job "Kitchen" with two rooms, a plan drawing,
// `viewer` viewer pictures and `renders` renders, and the job "Bath" with one room.
struct MozaikHarness : test::AppHarness {
  mozaik::fixture::TempDir root;
  test::ScopedEnv env{"KERFLOOM_MOZAIK_ROOT", root.utf8()};

  explicit MozaikHarness(int viewer = 0, int renders = 0) {
    namespace fx = mozaik::fixture;
    fx::writeInstall(root.path(), "6.2.1", "Kitchen");
    fx::writeFile(root.path(), "Jobs/Kitchen/Room1.des", "<Room/>");
    fx::writeFile(root.path(), "Jobs/Kitchen/Room2.des", "<Room/>");
    fx::writeFile(root.path(), "Jobs/Kitchen/DXFs/Plans/Room1Plan.dxf", "dxf");
    fx::writeFile(root.path(), "Jobs/Bath/Room1.des", "<Room/>");
    std::string png = fx::png(fx::Image::filled(8, 6, {200, 100, 50}));
    for (int i = 0; i < viewer; ++i) {
      fx::writeFile(root.path(), fmt::format("Jobs/Kitchen/Pictures/p{:02}.png", i), png);
    }
    for (int i = 0; i < renders; ++i) {
      fx::writeFile(root.path(), fmt::format("Jobs/Kitchen/Renders/2025-03-14 T09-00-00 #1 Kitchen/r{:02}.png", i),
                    png);
    }
    app->SetSource(Source::mozaik);
  }

  std::string folder(std::string_view job) const { return pathToUtf8(root.path() / "Jobs" / job); }
};

}  // namespace kl::app
