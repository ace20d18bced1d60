/*
 * Stores the rows of a table as one flat array of fixed-size cells, with the texts packed into a
 * single string. The constructor maps each given column to a slot in the sorted names; addRow
 * appends a row of absent cells, set fills the last row, and valueAt turns a cell back into a
 * Value. Texts come back as views into the shared buffer, so adding text or shrinking can end
 * their validity.
 */
#include "cv/table.h"

#include <algorithm>
#include <bit>

namespace kl::cv {

Table::Table(const std::vector<std::string>& columns) : names_(columns) {
  std::sort(names_.begin(), names_.end());
  names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
  slotOf_.reserve(columns.size());
  for (const std::string& column : columns) {
    // For columns B, A, B the names are A, B and the slots 1, 0, 1.
    slotOf_.push_back(static_cast<size_t>(std::lower_bound(names_.begin(), names_.end(), column) - names_.begin()));
  }
}

void Table::addRow() {
  cells_.resize(cells_.size() + names_.size());
  ++rows_;
}

void Table::set(size_t column, const Value& value) {
  // Needs a row from addRow first. With two names, slots 1, 0, 1 and rows_ at 2, column 0 lands in
  // cell (2 - 1) * 2 + 1 = 3.
  Cell& cell = cells_[(rows_ - 1) * names_.size() + slotOf_[column]];
  // Clears what an earlier column of the same name left in the slot.
  cell = Cell{};
  if (std::holds_alternative<std::nullptr_t>(value)) {
    cell.kind = Kind::null;
  } else if (const bool* b = std::get_if<bool>(&value)) {
    cell.kind = Kind::boolean;
    cell.bits = *b;
  } else if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) {
    cell.kind = Kind::integer;
    cell.bits = std::bit_cast<std::uint64_t>(*i);
  } else if (const double* d = std::get_if<double>(&value)) {
    cell.kind = Kind::floating;
    cell.bits = std::bit_cast<std::uint64_t>(*d);
  } else {
    std::string_view text = std::get<std::string_view>(value).substr(0, kMostText);
    cell.kind = Kind::text;
    cell.size = static_cast<std::uint32_t>(text.size());
    // An offset, unlike a pointer, stays right when the buffer grows.
    cell.bits = texts_.size();
    texts_.append(text);
  }
}

void Table::add(std::initializer_list<Value> values) {
  addRow();
  size_t column = 0;
  for (const Value& value : values) set(column++, value);
}

void Table::shrink() {
  cells_.shrink_to_fit();
  texts_.shrink_to_fit();
}

std::optional<Value> Table::valueAt(size_t row, size_t slot) const {
  const Cell& cell = cells_[row * names_.size() + slot];
  switch (cell.kind) {
    case Kind::absent:
      return std::nullopt;
    case Kind::null:
      return Value(nullptr);
    case Kind::boolean:
      return Value(cell.bits != 0);
    case Kind::integer:
      return Value(std::bit_cast<std::int64_t>(cell.bits));
    case Kind::floating:
      return Value(std::bit_cast<double>(cell.bits));
    case Kind::text:
      return Value(std::string_view(texts_).substr(cell.bits, cell.size));
  }
  return std::nullopt;
}

// The names are sorted and compared bytewise, so case must match exactly.
std::optional<Value> Table::value(size_t row, std::string_view name) const {
  auto it = std::lower_bound(names_.begin(), names_.end(), name);
  if (it == names_.end() || *it != name) return std::nullopt;
  return valueAt(row, static_cast<size_t>(it - names_.begin()));
}

std::string_view Table::text(size_t row, std::string_view name) const {
  auto found = value(row, name);
  const std::string_view* text = found ? std::get_if<std::string_view>(&*found) : nullptr;
  return text ? *text : std::string_view();
}

}  // namespace kl::cv
