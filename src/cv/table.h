#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kl::cv {

// One value of a report row: null, true or false, an integer, a floating-point
// number or text. Text is a view: of the table that holds it, or of the caller's
// text while a row is being filled.
using Value = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string_view>;

// The rows of one report table. The column names are kept once, and each row is one
// slot per column, which holds a value or is left out, with the rows' texts in one
// buffer: a report of many rows takes about as much memory as its JSON text.
class Table {
 public:
  // The longest text one value may hold.
  static constexpr size_t kMostText = std::numeric_limits<std::uint32_t>::max();

  Table() = default;
  // A table whose rows are filled column by column in this order. Columns may share
  // a name: they fill the same slot, the later one's value winning.
  explicit Table(const std::vector<std::string>& columns);

  // A new last row, every column left out.
  void addRow();
  // Sets column `column` (in the order given to the constructor) of the last row.
  // A text longer than kMostText is cut there; callers refuse such text first.
  void set(size_t column, const Value& value);
  // A new last row of one value per column, in the constructor's order.
  void add(std::initializer_list<Value> values);
  // Hands back what the buffers reserved beyond their contents.
  void shrink();

  // The distinct column names in byte order, the order in which rows are written.
  const std::vector<std::string>& names() const { return names_; }
  size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }

  // The value of a row in the slot of names()[slot]; nothing when it is left out.
  std::optional<Value> valueAt(size_t row, size_t slot) const;
  // The value of a row's column by name; nothing when it is left out or no column has that name.
  std::optional<Value> value(size_t row, std::string_view name) const;
  // The text of a row's column; empty when the column holds no text.
  std::string_view text(size_t row, std::string_view name) const;

 private:
  enum class Kind : std::uint8_t { absent, null, boolean, integer, floating, text };
  struct Cell {
    Kind kind = Kind::absent;
    std::uint32_t size = 0;  // of a text
    std::uint64_t bits = 0;  // the number's bits, the boolean, or where a text starts in texts_
  };

  std::vector<std::string> names_;
  std::vector<size_t> slotOf_;  // per column given to the constructor
  std::vector<Cell> cells_;     // rows_ times names_.size(), row after row
  std::string texts_;
  size_t rows_ = 0;
};

}  // namespace kl::cv
