// A Cabinet Vision report of 50,000 rows over 40 columns read through the ODBC
// client and the fake SQL Server driver.
//   cv_bench write <fixture>            writes the report as the driver's fixture
//   cv_bench read <fixture> blocks|values
//                                       reads it into report rows, fetching in blocks
//                                       or value by value, and tells rows per second,
//                                       the memory the rows take and the time against
//                                       the fetch alone (best of three each)
//   cv_bench tables <fixture> <file>    writes the rows read as a push carries them
//   cv_bench compare <fixture>          only fetches it, both ways, best of three, and
//                                       tells how much faster the blocks are
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/body.h"
#include "cv/reading.h"
#include "sys/odbc/odbc.h"

namespace {

using namespace kl;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 50000;
constexpr const char* kPipe = R"(\\.\pipe\LOCALDB#BENCH\tsql\query)";

// Ten column types as a report's tables mix them, four times over.
constexpr const char* kTypes[] = {"int",    "nvarchar(50)",  "float", "datetime",      "bit",
                                  "bigint", "nvarchar(100)", "real",  "decimal(10,2)", "date"};

long peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The heap in use: the pages that the fake server's parse freed stay resident and
// are reused, so the resident size would not show what the rows take.
long heapKilobytes() { return long(mallinfo2().uordblks + mallinfo2().hblkhd) / 1024; }

int write(const std::string& path) {
  nlohmann::json columns = nlohmann::json::array();
  for (int c = 0; c < 40; ++c) columns.push_back({{"name", fmt::format("Col{:02}", c)}, {"type", kTypes[c % 10]}});
  std::ofstream out(path, std::ios::binary);
  out << R"({"instances":{"Bench":{"running":true,"pipe":)" << nlohmann::json(kPipe).dump() << "}},";
  out << R"("databases":[{"name":"C:\\Bench\\CV 2024\\report.mdf","tables":[{"name":"Parts","columns":)"
      << columns.dump() << R"(,"rows":[)";
  for (int r = 0; r < kRows; ++r) {
    nlohmann::json row = nlohmann::json::array();
    for (int c = 0; c < 40; ++c) {
      int v = r * 40 + c;
      switch (c % 10) {
        case 0:
          row.push_back(v);
          break;
        case 1:
          row.push_back(fmt::format("Part {} of cabinet {}", v % 977, r % 61));
          break;
        case 2:
          row.push_back(v / 7.0);
          break;
        case 3:
          row.push_back(fmt::format("2024-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", 1 + r % 12, 1 + r % 28, r % 24, c,
                                    r % 60, v % 1000));
          break;
        case 4:
          row.push_back(v % 2 == 0);
          break;
        case 5:
          row.push_back(int64_t(v) * 1000003);
          break;
        case 6:
          row.push_back(r % 5 == 0 ? nlohmann::json(nullptr)
                                   : nlohmann::json(fmt::format("Maple shaker door, {} mm", 300 + v % 600)));
          break;
        case 7:
          row.push_back(float(v) / 3.0f);
          break;
        case 8:
          row.push_back(fmt::format("{}.{:02}", v % 5000, v % 100));
          break;
        default:
          row.push_back(fmt::format("2023-{:02}-{:02}", 1 + c % 12, 1 + r % 28));
          break;
      }
    }
    out << (r ? "," : "") << row.dump();
  }
  out << "]}]}]}";
  return out ? 0 : 1;
}

struct Measure {
  double seconds = 0;
  size_t rows = 0;
  long keptKb = 0;  // what the report's rows take, held in memory
  long peakKb = 0;  // the process's peak, the fake server's copy of the fixture included
};

// Reads the table once. As a report, the rows become the report's rows, as the
// program keeps them; otherwise only the fetch is timed and nothing is kept.
Result<Measure> read(bool blocks, bool asReport) {
  Context ctx = Context::background();
  auto db = sys::odbcClient({.blockFetch = blocks})->open(ctx, {.pipe = kPipe, .appName = "Kerfloom Push"});
  if (!db) return fail(db.error());
  auto conn = (*db)->connection(ctx);
  if (!conn) return fail(conn.error());
  if (auto ok = (*conn)->exec(ctx, R"(use [C:\Bench\CV 2024\report.mdf])"); !ok) return fail(ok.error());
  long before = heapKilobytes();
  Measure m;
  auto start = Clock::now();
  if (asReport) {
    auto rows = cv::readTable(ctx, **conn, "Parts");
    if (!rows) return fail(rows.error());
    m.rows = rows->size();
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.keptKb = heapKilobytes() - before;
  } else {
    auto rows = (*conn)->query(ctx, "select * from [Parts]");
    if (!rows) return fail(rows.error());
    for (;;) {
      auto more = (*rows)->next();
      if (!more) return fail(more.error());
      if (!*more) break;
      ++m.rows;
    }
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  m.peakKb = peakKilobytes();
  return m;
}

int readReport(const std::string& path, bool blocks) {
  Measure best, fetch;
  best.seconds = fetch.seconds = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto m = read(blocks, true);
    if (!m) return std::fprintf(stderr, "%s\n", m.error().message().c_str()), 1;
    auto f = read(blocks, false);
    if (!f) return std::fprintf(stderr, "%s\n", f.error().message().c_str()), 1;
    if (m->seconds < best.seconds) best = *m;
    fetch.seconds = std::min(fetch.seconds, f->seconds);
  }
  double json = double(std::filesystem::file_size(path)) / 1024;
  std::printf(
      "%-6s %zu rows x 40 columns in %.3f s = %.2f x the fetch alone (%.3f s): %.0f rows/s; report held %.1f MB = "
      "%.2f x the JSON text (%.1f MB); process peak %.1f MB = %.2f x\n",
      blocks ? "blocks" : "values", best.rows, best.seconds, best.seconds / fetch.seconds, fetch.seconds,
      double(best.rows) / best.seconds, double(best.keptKb) / 1024, double(best.keptKb) / json, json / 1024,
      double(best.peakKb) / 1024, double(best.peakKb) / json);
  return best.rows == kRows ? 0 : 1;
}

int writeTables(const std::string& out) {
  Context ctx = Context::background();
  auto db = sys::odbcClient({})->open(ctx, {.pipe = kPipe, .appName = "Kerfloom Push"});
  if (!db) return std::fprintf(stderr, "%s\n", db.error().message().c_str()), 1;
  auto conn = (*db)->connection(ctx);
  if (!conn) return std::fprintf(stderr, "%s\n", conn.error().message().c_str()), 1;
  if (auto ok = (*conn)->exec(ctx, R"(use [C:\Bench\CV 2024\report.mdf])"); !ok) return 1;
  auto rows = cv::readTable(ctx, **conn, "Parts");
  if (!rows) return std::fprintf(stderr, "%s\n", rows.error().message().c_str()), 1;
  api::Tables tables;
  tables["Parts"] = std::move(*rows);
  api::Body body;
  if (auto written = api::writeTables(body, tables); !written) return 1;
  std::ofstream(out, std::ios::binary) << body.str();
  return 0;
}

int compare() {
  double best[2] = {1e9, 1e9};
  for (int round = 0; round < 3; ++round) {
    for (bool blocks : {true, false}) {
      auto m = read(blocks, false);
      if (!m) return std::fprintf(stderr, "%s\n", m.error().message().c_str()), 1;
      best[blocks] = std::min(best[blocks], m->seconds);
    }
  }
  std::printf("blocks against value by value (best of 3): %.3f s against %.3f s, %.2f x as fast\n", best[1], best[0],
              best[0] / best[1]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    return std::fprintf(stderr, "usage: cv_bench write|read|compare|tables <fixture> [blocks|values|file]\n"), 2;
  std::string mode = argv[1], path = argv[2];
  if (mode == "write") return write(path);
  if (mode == "read" && argc == 4) return readReport(path, std::string(argv[3]) == "blocks");
  if (mode == "tables" && argc == 4) return writeTables(argv[3]);
  if (mode == "compare") return compare();
  return std::fprintf(stderr, "unknown mode %s\n", mode.c_str()), 2;
}
