#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sys/sql.h"

namespace kl::test {

// A SQL client that answers queries from a script, keyed by the exact SQL text and
// the database a "use [name]" switched to, keeps a log of every call and close,
// and can be told to fail at each step. It keeps the real client's rule of one
// connection per handle: a query while another result set or the dedicated
// connection holds it is refused. Destroy what it hands out before the FakeSql.
class FakeSql final : public sys::SqlClient {
 public:
  struct ResultSet {
    std::vector<sys::SqlColumn> columns;
    std::vector<std::vector<sys::SqlValue>> rows;
    std::optional<size_t> failAtRow;  // next() fails when it would give this row
  };

  // The answer to `sql` run in `database` ("" for any database and for the handle).
  void answer(std::string sql, ResultSet rows, std::string database = "") {
    if (!database.empty()) databases.insert(database);
    answers_[{std::move(database), std::move(sql)}] = std::move(rows);
  }

  // Steps to fail, each with the error's text: "open", "ping", "connection",
  // "columns", or the SQL text of a query or statement.
  std::map<std::string, std::string> failures;
  // Queries (by SQL text) that wait until their context ends and then fail with its error.
  std::set<std::string> hangs;
  // Databases that "use" may switch to; answer() adds its own.
  std::set<std::string> databases;

  // Every call and close in order: "open <pipe>", "ping", "query <sql>",
  // "connection", "exec <sql>", "close rows", "close connection", "close handle".
  std::vector<std::string> log;
  std::vector<sys::SqlTarget> opened;
  int openHandles = 0, openConnections = 0, openRows = 0;
  // The driver the handles say they read through, and the error open gives when set.
  std::string driver = "ODBC Driver 18 for SQL Server";
  std::optional<Error> openError;

  Result<std::unique_ptr<sys::SqlDatabase>> open(const Context&, const sys::SqlTarget& target) override {
    log.push_back("open " + target.pipe);
    opened.push_back(target);
    if (openError) return fail(*openError);
    if (auto f = failure("open")) return fail(Error(*f));
    return std::make_unique<Handle>(*this);
  }

  // "use [a]]b]" gives "a]b"; anything else gives nothing.
  static std::optional<std::string> usedDatabase(std::string_view statement) {
    if (!statement.starts_with("use [") || !statement.ends_with("]")) return std::nullopt;
    std::string_view quoted = statement.substr(5, statement.size() - 6);
    std::string name;
    for (size_t i = 0; i < quoted.size(); ++i) {
      if (quoted[i] == ']') {
        if (i + 1 >= quoted.size() || quoted[i + 1] != ']') return std::nullopt;
        ++i;
      }
      name.push_back(quoted[i]);
    }
    return name;
  }

 private:
  class Rows final : public sys::SqlRows {
   public:
    Rows(FakeSql& sql, const ResultSet& set, bool& busy) : sql_(sql), set_(set), busy_(busy) {
      busy_ = true;
      ++sql_.openRows;
    }
    ~Rows() override {
      busy_ = false;
      --sql_.openRows;
      sql_.log.push_back("close rows");
    }

    Result<std::vector<sys::SqlColumn>> columns() override {
      if (auto f = sql_.failure("columns")) return fail(Error(*f));
      return set_.columns;
    }
    Result<bool> next() override {
      if (set_.failAtRow && *set_.failAtRow == next_) return fail("the connection broke while reading row {}", next_);
      if (next_ >= set_.rows.size()) return false;
      values_ = set_.rows[next_++];
      return true;
    }
    const std::vector<sys::SqlValue>& values() const override { return values_; }

   private:
    FakeSql& sql_;
    const ResultSet& set_;
    bool& busy_;
    size_t next_ = 0;
    std::vector<sys::SqlValue> values_;
  };

  class Connection final : public sys::SqlConnection {
   public:
    explicit Connection(FakeSql& sql, bool& taken) : sql_(sql), taken_(taken) {
      taken_ = true;
      ++sql_.openConnections;
    }
    ~Connection() override {
      taken_ = false;
      --sql_.openConnections;
      sql_.log.push_back("close connection");
    }

    Result<> exec(const Context&, std::string_view statement) override {
      sql_.log.push_back("exec " + std::string(statement));
      if (busy_) return fail("the connection is busy with the results of another query");
      if (auto f = sql_.failure(statement)) return fail(Error(*f));
      if (!statement.starts_with("use ")) return {};
      auto name = usedDatabase(statement);
      if (!name) return fail("Incorrect syntax near '{}'", statement.substr(4));
      if (!sql_.databases.contains(*name)) return fail("Database '{}' does not exist", *name);
      database_ = *name;
      return {};
    }
    Result<std::unique_ptr<sys::SqlRows>> query(const Context& ctx, std::string_view sql) override {
      return sql_.run(ctx, sql, database_, busy_);
    }
    Result<std::unique_ptr<sys::SqlRows>> queryTable(const Context& ctx, std::string_view sql,
                                                     std::string_view) override {
      return sql_.run(ctx, sql, database_, busy_);
    }

   private:
    FakeSql& sql_;
    bool& taken_;
    bool busy_ = false;
    std::string database_;
  };

  class Handle final : public sys::SqlDatabase {
   public:
    explicit Handle(FakeSql& sql) : sql_(sql) { ++sql_.openHandles; }
    ~Handle() override {
      --sql_.openHandles;
      sql_.log.push_back("close handle");
    }

    Result<> ping(const Context&) override {
      sql_.log.push_back("ping");
      if (auto f = sql_.failure("ping")) return fail(Error(*f));
      return {};
    }
    Result<std::unique_ptr<sys::SqlRows>> query(const Context& ctx, std::string_view sql) override {
      if (taken_) {
        sql_.log.push_back("query " + std::string(sql));
        return fail("the handle's one connection is taken");
      }
      return sql_.run(ctx, sql, "", busy_);
    }
    Result<std::unique_ptr<sys::SqlConnection>> connection(const Context&) override {
      sql_.log.push_back("connection");
      if (busy_ || taken_) return fail("the handle's one connection is taken");
      if (auto f = sql_.failure("connection")) return fail(Error(*f));
      return std::make_unique<Connection>(sql_, taken_);
    }
    const std::string& driver() const override { return sql_.driver; }

   private:
    FakeSql& sql_;
    bool busy_ = false;
    bool taken_ = false;
  };

  std::optional<std::string> failure(std::string_view step) const {
    auto it = failures.find(std::string(step));
    if (it == failures.end()) return std::nullopt;
    return it->second;
  }

  Result<std::unique_ptr<sys::SqlRows>> run(const Context& ctx, std::string_view sql, const std::string& database,
                                            bool& busy) {
    log.push_back("query " + std::string(sql));
    if (busy) return fail("the connection is busy with the results of another query");
    if (auto f = failure(sql)) return fail(Error(*f));
    if (hangs.contains(std::string(sql))) {
      while (!ctx.waitFor(std::chrono::hours(1))) {
      }
      return fail(*ctx.err());
    }
    auto it = answers_.find({database, std::string(sql)});
    if (it == answers_.end()) it = answers_.find({"", std::string(sql)});
    if (it == answers_.end()) return fail("no answer scripted for {} in \"{}\"", sql, database);
    return std::make_unique<Rows>(*this, it->second, busy);
  }

  std::map<std::pair<std::string, std::string>, ResultSet> answers_;
};

}  // namespace kl::test
