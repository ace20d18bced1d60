#include "support/sys/fake_sql.h"

#include <gtest/gtest.h>

#include "support/result.h"

namespace kl::test {
namespace {

using sys::SqlKind;
using sys::SqlValue;

// The double must keep the real client's one-connection rule, or the reader's tests
// would pass with a query left open that a real server refuses.
TEST(FakeSql, KeepsOneConnectionPerHandleAndSwitchesDatabases) {
  FakeSql sql;
  sql.answer("select name from sys.tables", {{{"name", SqlKind::text}}, {{SqlValue(std::string("Parts"))}}}, "C:\\a]b");
  sql.answer("select 1", {{{"one", SqlKind::integer}}, {{SqlValue(std::int64_t(1))}}});
  Context ctx = Context::background();
  {
    auto db = sql.open(ctx, {.pipe = "\\\\.\\pipe\\x"});
    ASSERT_OK(db);
    {
      auto rows = (*db)->query(ctx, "select 1");
      ASSERT_OK(rows);
      EXPECT_FALSE((*db)->connection(ctx)) << "a result set holds the connection";
    }
    auto conn = (*db)->connection(ctx);
    ASSERT_OK(conn);
    EXPECT_FALSE((*db)->query(ctx, "select 1")) << "the dedicated connection holds it";
    EXPECT_FALSE((*conn)->exec(ctx, "use [C:\\a]b]")) << "an undoubled bracket is no name";
    ASSERT_TRUE((*conn)->exec(ctx, "use [C:\\a]]b]"));
    auto tables = (*conn)->query(ctx, "select name from sys.tables");
    ASSERT_OK(tables);
    EXPECT_FALSE((*conn)->query(ctx, "select 1")) << "one result set at a time";
    ASSERT_EQ((*tables)->next(), true);
    EXPECT_EQ((*tables)->values(), std::vector<SqlValue>{std::string("Parts")});
    EXPECT_EQ((*tables)->next(), false);
  }
  EXPECT_EQ(sql.openHandles + sql.openConnections + sql.openRows, 0);
  EXPECT_EQ(sql.log.back(), "close handle");
}

TEST(FakeSql, FailsWhereToldAndHangsUntilTheContextEnds) {
  FakeSql sql;
  sql.answer("select 1", {{{"one", SqlKind::integer}}, {{SqlValue(std::int64_t(1))}, {SqlValue(std::int64_t(2))}}, 1});
  sql.failures["columns"] = "no columns";
  sql.hangs.insert("waitfor delay '1:00'");
  Context ctx = Context::background();
  auto db = sql.open(ctx, {});
  ASSERT_OK(db);
  {
    auto rows = (*db)->query(ctx, "select 1");
    ASSERT_OK(rows);
    EXPECT_ERROR((*rows)->columns(), "no columns");
    EXPECT_EQ((*rows)->next(), true);
    EXPECT_FALSE((*rows)->next()) << "the second row fails";
  }
  Context shortCtx = ctx.withTimeout(std::chrono::milliseconds(20));
  auto hung = (*db)->query(shortCtx, "waitfor delay '1:00'");
  ASSERT_FALSE(hung);
  EXPECT_NE(hung.error().find<ContextEnd>(), nullptr);
}

}  // namespace
}  // namespace kl::test
