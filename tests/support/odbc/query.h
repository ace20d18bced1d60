#pragma once

#include <memory>
#include <string>
#include <variant>

#include "fixture.h"

namespace kl::fakesql {

// What the server says to a failed statement.
struct SqlError {
  std::string state;  // SQLSTATE
  int native = 0;     // SQL Server's error number
  std::string message;
};

struct Done {};
struct Hang {};

using Outcome = std::variant<std::shared_ptr<const Table>, Done, Hang, SqlError>;

// The statements the fake server understands, run in the session's current database.
class Session {
 public:
  explicit Session(std::shared_ptr<const Fixture> fixture) : fixture_(std::move(fixture)) {}

  Outcome run(const std::string& sql);
  const Fixture& fixture() const { return *fixture_; }
  // The table of that name in the current database, without regard to ASCII case.
  std::shared_ptr<const Table> table(const std::string& name) const;

 private:
  std::shared_ptr<const Fixture> fixture_;
  std::string database_ = "master";
};

// T-SQL's LIKE with % and _, without regard to ASCII case as the default collation compares.
bool like(const std::string& text, const std::string& pattern);

}  // namespace kl::fakesql
