/*
 * Checks what is read from a Mozaik job folder about exported drawings and optimizing. Each test
 * writes small files with chosen times into a temporary folder and compares the counts, the export
 * time or the yes-or-no answer. Drawings are recognised by folder and file name, so their contents
 * stay empty, while optimizing is recognised by a marker inside .opt files.
 */
#include "mozaik/drawings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "mozaik/json.h"
#include "support/mozaik/fixture.h"

namespace kl::mozaik {
namespace {

using namespace std::chrono_literals;
using fixture::TempDir;
using fixture::writeFile;

// Whole seconds, so that comparisons do not depend on how finely the file system stores times.
const fixture::Seconds t0 =
    std::chrono::floor<std::chrono::seconds>(std::chrono::sys_days{std::chrono::year{2025} / 3 / 14});

Job jobAt(const std::filesystem::path& folder) { return Job{"J", pathToUtf8(folder), {}, 1, false}; }

TEST(MozaikDrawings, NoDxfsFolder) {
  TempDir tmp;
  // A room file alone is not a drawing, so the result equals a default Drawings and exported is
  // null in the JSON.
  writeFile(tmp.path(), "Room1.des", "", t0);
  Drawings d = ExportedDrawings(jobAt(tmp.path()));
  EXPECT_EQ(d, Drawings{});
  nlohmann::json j = d;
  EXPECT_EQ(j, nlohmann::json::parse(R"({"plans":0,"elevations":0,"rooms":0,"changed":0,"exported":null})"));
}

TEST(MozaikDrawings, CountsByFolderAndRoom) {
  TempDir tmp;
  writeFile(tmp.path(), "DXFs/Plans/Room2Plan.dxf", "", t0);
  writeFile(tmp.path(), "DXFs/Plans/Room2Elevation1_2.dxf", "", t0 + 1min);  // the folder decides
  writeFile(tmp.path(), "DXFs/Elevations/ROOM5ELEVATION3_14.DXF", "", t0 + 2min);
  // None of these names may count. They are dated nine minutes after t0, later than the real
  // drawings, so one wrongly accepted would also move the export time.
  for (std::string_view f : {"DXFs/Elevations/Room1Elevation1.dxf", "DXFs/Elevations/Room1Elevation_1.dxf",
                             "DXFs/Plans/Room1Plan.dwg", "DXFs/Plans/Room1Plan.dxf.bak", "DXFs/Plans/RoomPlan.dxf",
                             "DXFs/Room1Plan.dxf", "DXFs/Plans/old/Room1Plan.dxf"}) {
    writeFile(tmp.path(), f, "", t0 + 9min);
  }
  // A folder with a perfect drawing name is still not a drawing.
  std::filesystem::create_directories(tmp.path() / "DXFs" / "Plans" / "Room7Plan.dxf");
  Drawings d = ExportedDrawings(jobAt(tmp.path()));
  EXPECT_EQ(d.Plans, 2);
  EXPECT_EQ(d.Elevations, 1);
  // Rooms 2 and 5: the two drawings of room 2 count as one room, although one is named as an
  // elevation.
  EXPECT_EQ(d.Rooms, 2);
  EXPECT_EQ(d.Changed, 0);
  ASSERT_TRUE(d.Exported);
  EXPECT_EQ(d.Exported->utc, t0 + 2min);
  nlohmann::json j = d;
  EXPECT_EQ(j["exported"], formatRFC3339Nano(*d.Exported));
}

TEST(MozaikDrawings, RoomFilesSavedMoreThanAMinuteAfterTheEarliestDrawing) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::chrono::seconds>> files;  // relative to t0
    int changed;
  };
  // A room is measured against its earliest drawing. With drawings at 0 and 600 seconds and the
  // room saved at 300, it counts as changed even though a later drawing exists. Each room counts
  // once, and a room file in a subfolder is ignored.
  const Case cases[] = {
      {"exactly 60 seconds", {{"DXFs/Plans/Room1Plan.dxf", 0s}, {"Room1.des", 60s}}, 0},
      {"61 seconds", {{"DXFs/Plans/Room1Plan.dxf", 0s}, {"Room1.des", 61s}}, 1},
      {"saved between two drawings",
       {{"DXFs/Plans/Room2Plan.dxf", 0s}, {"DXFs/Elevations/Room2Elevation1_1.dxf", 600s}, {"ROOM2.DES", 300s}},
       1},
      {"03 is not room 3", {{"DXFs/Plans/Room3Plan.dxf", 0s}, {"Room03.des", 900s}}, 0},
      {"a room without drawings", {{"DXFs/Plans/Room1Plan.dxf", 0s}, {"Room2.des", 900s}}, 0},
      {"several rooms",
       {{"DXFs/Plans/Room1Plan.dxf", 0s},
        {"DXFs/Plans/Room2Plan.dxf", 0s},
        {"Room1.des", 100s},
        {"Room2.des", 100s},
        {"sub/Room1.des", 900s}},
       2},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    for (const auto& [file, offset] : c.files) writeFile(tmp.path(), file, "", t0 + offset);
    EXPECT_EQ(ExportedDrawings(jobAt(tmp.path())).Changed, c.changed) << c.name;
  }
}

TEST(MozaikDrawings, OptimizedByTheMarkerInEitherEncoding) {
  std::string wide;
  // Follows each character with a zero byte, which is UTF-16 little-endian for ASCII text.
  for (char c : std::string_view("x<OptimizeSheet a=1/>")) wide += {c, '\0'};
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    bool optimized;
  };
  // The extension is matched with its case here, so Job.OPT does not count, although wanted()
  // accepts A.OPT for packing.
  const Case cases[] = {
      {"plain", {{"Job.opt", "<Sheets><OptimizeSheet/></Sheets>"}}, true},
      {"UTF-16 only", {{"Job.opt", wide}}, true},
      {"without the angle bracket", {{"Job.opt", "OptimizeSheet"}}, false},
      {"another file holds it", {{"a.opt", "nothing"}, {"b.opt", "<OptimizeSheet"}}, true},
      {"extension in capitals", {{"Job.OPT", "<OptimizeSheet"}}, false},
      {"not an opt file", {{"Job.opt.bak", "<OptimizeSheet"}, {"sub/Job.opt", "<OptimizeSheet"}}, false},
      {"no opt file", {}, false},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    // The brackets would be a character class in a glob pattern, so a search that treated the path
    // as a pattern would miss this folder.
    auto folder = tmp.path() / "Job [1]";
    std::filesystem::create_directories(folder);
    for (const auto& [file, content] : c.files) writeFile(folder, file, content);
    EXPECT_EQ(Optimized(jobAt(folder)), c.optimized) << c.name;
  }
}

}  // namespace
}  // namespace kl::mozaik
