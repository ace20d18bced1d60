#include "fixture.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kl::fakesql {
namespace {

using nlohmann::json;

// One row of the lookup table behind typeNamed. Its size and digits are the defaults for a type
// written without parentheses, so plain "nvarchar" gets size 255.
struct TypeRow {
  const char* name;
  short code;
  std::uint64_t size;
  // For date and time types this is also how many fraction digits cellText prints: 3 for datetime,
  // 7 for datetime2.
  short digits;
  bool sized;  // takes a length in parentheses
};

// SQL Server's own codes, the driver-specific ones included (time -154, datetimeoffset -155).
constexpr TypeRow kTypes[] = {
    {"bit", -7, 1, 0, false},
    {"tinyint", -6, 3, 0, false},
    {"smallint", 5, 5, 0, false},
    {"int", 4, 10, 0, false},
    {"bigint", -5, 19, 0, false},
    {"float", 6, 53, 0, false},
    {"real", 7, 24, 0, false},
    {"decimal", 3, 18, 0, true},
    {"numeric", 2, 18, 0, true},
    {"money", 3, 19, 4, false},
    {"smallmoney", 3, 10, 4, false},
    {"char", 1, 255, 0, true},
    {"varchar", 12, 255, 0, true},
    {"text", -1, 2147483647, 0, false},
    {"nchar", -8, 255, 0, true},
    {"nvarchar", -9, 255, 0, true},
    {"ntext", -10, 1073741823, 0, false},
    {"date", 91, 10, 0, false},
    {"time", -154, 16, 7, false},
    {"smalldatetime", 93, 16, 0, false},
    {"datetime", 93, 23, 3, false},
    {"datetime2", 93, 27, 7, false},
    {"datetimeoffset", -155, 34, 7, false},
    {"uniqueidentifier", -11, 36, 0, false},
    {"binary", -2, 50, 0, true},
    {"varbinary", -3, 50, 0, true},
    {"image", -4, 2147483647, 0, false},
    {"timestamp", -2, 8, 0, false},
    {"sql_variant", -150, 8000, 0, false},
    {"xml", -152, 0, 0, false},
};

bool isOneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (name == n) return true;
  }
  return false;
}

// Succeeds only if the whole text is a number. from_chars skips no spaces and takes no leading
// plus, so "", " 5", "+5" and "5x" fail.
bool parseInt(std::string_view text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// "2024-03-01", "14:30:00.5", "2024-03-01 14:30:00.123", "2024-03-01 14:30:00.1234567 +02:00".
bool parseMoment(const std::string& type, std::string_view text, Moment& m) {
  // The type decides which parts must be present: "time" has no date, "date" has no time, and the
  // other types need both with one space between them. Each part is cut off the front of the text
  // once it is read.
  bool hasDate = type != "time", hasTime = type != "date";
  if (hasDate) {
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
    if (!parseInt(text.substr(0, 4), m.year) || !parseInt(text.substr(5, 2), m.month) ||
        !parseInt(text.substr(8, 2), m.day))
      return false;
    text.remove_prefix(10);
    if (hasTime) {
      if (text.empty() || text[0] != ' ') return false;
      text.remove_prefix(1);
    }
  }
  if (hasTime) {
    if (text.size() < 8 || text[2] != ':' || text[5] != ':') return false;
    if (!parseInt(text.substr(0, 2), m.hour) || !parseInt(text.substr(3, 2), m.minute) ||
        !parseInt(text.substr(6, 2), m.second))
      return false;
    text.remove_prefix(8);
    if (!text.empty() && text[0] == '.') {
      size_t n = 1;
      // The first fraction digit is worth 100,000,000 nanoseconds and each later one a tenth of
      // that, so ".5" gives 500000000 and ".123" gives 123000000. The sum is added to m.fraction,
      // so the caller has to pass a fresh Moment.
      std::uint32_t scale = 100000000;
      while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        // Nanoseconds hold nine digits; a tenth makes the value invalid instead of being dropped.
        if (n > 9) return false;
        m.fraction += static_cast<std::uint32_t>(text[n] - '0') * scale;
        scale /= 10;
        ++n;
      }
      // A dot with no digit after it is an error.
      if (n == 1) return false;
      text.remove_prefix(n);
    }
  }
  if (type == "datetimeoffset") {
    int h = 0, mi = 0;
    // What remains must be exactly a space, a sign, two digits, a colon and two digits, as in "
    // +02:00".
    if (text.size() != 7 || text[0] != ' ' || (text[1] != '+' && text[1] != '-') || text[4] != ':' ||
        !parseInt(text.substr(2, 2), h) || !parseInt(text.substr(5, 2), mi))
      return false;
    // The sign covers hours and minutes together: "-05:30" becomes -(5 * 60 + 30) = -330.
    m.offsetMinutes = (text[1] == '-' ? -1 : 1) * (h * 60 + mi);
    text = {};
  }
  // Leftover text fails the parse, for example a time of day in a "date" column.
  return text.empty();
}

// Appends to out, so it must start empty; after a failure it may hold the bytes read so far. The
// 0x prefix is optional, and text without digits gives zero bytes and succeeds.
bool parseHex(std::string_view text, std::string& out) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned byte = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
    // The end check catches pairs such as "4G", where from_chars reads the 4 and stops without an
    // error.
    if (ec != std::errc() || end != text.data() + i + 2) return false;
    out.push_back(static_cast<char>(byte));
  }
  return true;
}

// The cell of a fixture value for a column of this type, or an error text.
std::variant<Cell, std::string> parseCell(const SqlType& type, const json& v) {
  // A JSON value that doesn't fit its branch falls through to the general error at the end. Both
  // results can hold a string, so text cells are wrapped in Cell explicitly; a bare std::string
  // would be taken as the error.
  const std::string& t = type.name;
  if (v.is_null()) return Cell{};
  if (t == "bit") {
    if (v.is_boolean()) return Cell{v.get<bool>()};
    if (v.is_number_integer()) return Cell{v.get<std::int64_t>() != 0};
  } else if (isOneOf(t, {"tinyint", "smallint", "int", "bigint"})) {
    if (v.is_number_integer()) return Cell{v.get<std::int64_t>()};
  } else if (t == "float") {
    if (v.is_number()) return Cell{v.get<double>()};
  } else if (t == "real") {
    // Going through float rounds to the precision of a real, so 0.1 is stored as about
    // 0.100000001.
    if (v.is_number()) return Cell{static_cast<double>(v.get<float>())};
  } else if (isOneOf(t, {"decimal", "numeric", "money", "smallmoney"})) {
    // Decimals stay text to avoid binary rounding. A string keeps its trailing zeros ("10.50"),
    // while a JSON number is printed anew and gives "10.5".
    if (v.is_string()) return Cell{v.get<std::string>()};
    if (v.is_number()) return Cell{v.dump()};
  } else if (isOneOf(t, {"binary", "varbinary", "image", "timestamp"})) {
    std::string bytes;
    if (v.is_string() && parseHex(v.get<std::string>(), bytes)) return Cell{Bytes{std::move(bytes)}};
    return std::string("binary values are hex text");
  } else if (isOneOf(t, {"date", "time", "smalldatetime", "datetime", "datetime2", "datetimeoffset"})) {
    Moment m;
    if (v.is_string() && parseMoment(t, v.get<std::string>(), m)) return Cell{m};
    return fmt::format("{} is no {} as SQL Server prints it", v.dump(), t);
  } else if (v.is_string()) {
    return Cell{v.get<std::string>()};
  }
  return fmt::format("{} is no {} value", v.dump(), t);
}

// Columns are read before rows because each value is converted by the type of its column. Missing
// "columns" or "rows" count as empty, but a missing name or type throws a JSON exception that
// loadFixture catches.
std::variant<Table, std::string> parseTable(const json& j) {
  Table table;
  table.name = j.at("name").get<std::string>();
  for (const json& c : j.value("columns", json::array())) {
    auto type = typeNamed(c.at("type").get<std::string>());
    // typeNamed also returns nothing for a known type with a bad length, so "int(5)" ends up here
    // too.
    if (!type) return fmt::format("table {}: unknown type {}", table.name, c.at("type").dump());
    table.columns.push_back({c.at("name").get<std::string>(), *type});
  }
  for (const json& r : j.value("rows", json::array())) {
    // A row is added after all its cells convert, so table.rows.size() is the zero-based index of
    // the row being read.
    if (!r.is_array() || r.size() != table.columns.size())
      return fmt::format("table {} row {}: not one value per column", table.name, table.rows.size());
    std::vector<Cell> row;
    row.reserve(r.size());
    for (size_t i = 0; i < r.size(); ++i) {
      auto cell = parseCell(table.columns[i].type, r[i]);
      if (auto* err = std::get_if<std::string>(&cell))
        return fmt::format("table {} row {} column {}: {}", table.name, table.rows.size(), table.columns[i].name, *err);
      row.push_back(std::move(std::get<Cell>(cell)));
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

// The fixture's path: Unix form, or a Windows path on the drive Wine maps to "/".
std::string fixturePath() {
  const char* env = std::getenv("KL_FAKE_CV");
  std::string path = env ? env : "";
  // Turns "Z:\tmp\a.json" into "/tmp/a.json"; other paths pass unchanged. appendLog relies on
  // forward slashes to find the directory.
  if (path.size() > 2 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':') {
    path.erase(0, 2);
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
  }
  return path;
}

std::string twoDigits(int n) { return fmt::format("{:02}", n); }

}  // namespace

// Splits "decimal(10,2)" into the name "decimal" and the arguments "10,2", then starts from the
// defaults of the matching row. Names are compared exactly, including case.
std::optional<SqlType> typeNamed(const std::string& written) {
  std::string name = written, args;
  if (size_t open = written.find('('); open != std::string::npos && written.back() == ')') {
    name = written.substr(0, open);
    args = written.substr(open + 1, written.size() - open - 2);
  }
  for (const TypeRow& row : kTypes) {
    if (name != row.name) continue;
    SqlType type{row.name, row.code, row.size, row.digits};
    if (args.empty()) return type;
    if (!row.sized) return std::nullopt;
    if (args == "max") {
      if (!isOneOf(name, {"varchar", "nvarchar", "varbinary"})) return std::nullopt;
      // Size 0 marks the unbounded types, which is why a written length has to be greater than
      // zero.
      type.size = 0;
      return type;
    }
    int size = 0, digits = 0;
    size_t comma = args.find(',');
    // Without a comma, comma is npos and substr takes the whole argument text, so "varchar(20)"
    // gives size 20 and leaves digits at 0.
    if (!parseInt(std::string_view(args).substr(0, comma), size) || size <= 0) return std::nullopt;
    if (comma != std::string::npos && !parseInt(std::string_view(args).substr(comma + 1), digits)) return std::nullopt;
    type.size = static_cast<std::uint64_t>(size);
    type.digits = static_cast<short>(digits);
    return type;
  }
  return std::nullopt;
}

std::variant<std::shared_ptr<const Fixture>, std::string> loadFixture() {
  std::string path = fixturePath();
  if (path.empty()) return std::string("KL_FAKE_CV names no fixture");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fmt::format("cannot read the fixture {}", path);
  std::stringstream text;
  text << in.rdbuf();
  json j = json::parse(text.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fmt::format("the fixture {} is no JSON object", path);
  auto fixture = std::make_shared<Fixture>();
  fixture->path = path;
  try {
    const json instances = j.value("instances", json::object());
    for (const auto& [name, inst] : instances.items()) {
      fixture->instances.push_back({name, inst.value("running", false), inst.value("pipe", std::string())});
    }
    for (const json& d : j.value("databases", json::array())) {
      Database db{d.at("name").get<std::string>(), {}};
      for (const json& t : d.value("tables", json::array())) {
        auto table = parseTable(t);
        if (auto* err = std::get_if<std::string>(&table)) return fmt::format("fixture {}: {}", db.name, *err);
        db.tables.push_back(std::make_shared<const Table>(std::move(std::get<Table>(table))));
      }
      fixture->databases.push_back(std::move(db));
    }
    fixture->hangs = j.value("hang", std::vector<std::string>());
    fixture->refusedCatalogues = j.value("refuse_catalogue", std::vector<std::string>());
    fixture->trace = j.value("trace", false);
    fixture->driver = j.value("driver", std::string());
  } catch (const json::exception& e) {
    return fmt::format("the fixture {} has an unexpected shape: {}", path, e.what());
  }
  return std::shared_ptr<const Fixture>(std::move(fixture));
}

// Opens and closes the file for each line, so a line is written out when the call returns. If the
// log can't be opened, the line is silently dropped.
void appendLog(const Fixture& fixture, const std::string& line) {
  size_t slash = fixture.path.rfind('/');
  // "/tmp/x/fixture.json" logs to "/tmp/x/odbc.log"; a path without a slash logs to the current
  // directory.
  std::string log = (slash == std::string::npos ? std::string() : fixture.path.substr(0, slash + 1)) + "odbc.log";
  if (FILE* f = std::fopen(log.c_str(), "a")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

bool newerThanDownLevel(const SqlType& type) {
  return isOneOf(type.name, {"date", "time", "datetime2", "datetimeoffset"});
}

std::string cellText(const Cell& cell, const SqlType& type) {
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          // Null and an empty string both give "", so a caller that must tell them apart has to
          // check the cell itself.
          return "";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "1" : "0";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return fmt::format("{}", v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, Bytes>) {
          std::string hex;
          // The loop variable is unsigned so that a byte such as 0xFF prints as "FF" and not as a
          // negative number. There is no 0x prefix, and parseHex can read the result back.
          for (unsigned char c : v.data) hex += fmt::format("{:02X}", c);
          return hex;
        } else {
          std::string date = fmt::format("{:04}-{}-{}", v.year, twoDigits(v.month), twoDigits(v.day));
          std::string time = fmt::format("{}:{}:{}", twoDigits(v.hour), twoDigits(v.minute), twoDigits(v.second));
          // Pads the fraction to nine digits, then cuts it to the dot plus type.digits: 123456789
          // with 3 digits gives ".123". The rest is truncated, not rounded, and with 0 digits the
          // dot is left out too.
          if (type.digits > 0) time += fmt::format(".{:09}", v.fraction).substr(0, 1 + type.digits);
          if (type.name == "date") return date;
          if (type.name == "time") return time;
          std::string text = date + " " + time;
          if (type.name == "datetimeoffset") {
            // The sign is printed separately because dividing a negative offset would make both
            // parts negative and lose the sign when the hours are 0: -30 has to print as "-00:30".
            int off = v.offsetMinutes < 0 ? -v.offsetMinutes : v.offsetMinutes;
            text += fmt::format(" {}{}:{}", v.offsetMinutes < 0 ? '-' : '+', twoDigits(off / 60), twoDigits(off % 60));
          }
          return text;
        }
      },
      cell);
}

}  // namespace kl::fakesql
