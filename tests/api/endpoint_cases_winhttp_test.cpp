// The stand-in service against the table of endpoint cases that the fake service also
// answers, over the real WinHTTP transport (tools/kerfloom-dev starts this program).
#include <gtest/gtest.h>

#include "base/env.h"
#include "support/app/endpoint_cases.h"
#include "support/result.h"
#include "sys/win32/winhttp.h"

namespace kl::api {
namespace {

class StandIn : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(api_.empty()) << "start this test through tools/kerfloom-dev"; }

  void reset() {
    auto r = http_.send(Context::background(), {"POST", api_ + "/_dev/reset", {}, {}}, 1024);
    ASSERT_OK(r);
    ASSERT_EQ(r->status, 200) << r->body;
  }

  std::string api_ = getEnv("KERFLOOM_DEV_API");
  sys::HttpHeaders headers_ = {{"X-Api-Key", getEnv("KERFLOOM_DEV_KEY")},
                               {"X-Tenant-Id", getEnv("KERFLOOM_DEV_TENANT")}};
  win32::WinHttp http_;
  test::EndpointTable table_ = test::endpointTable();
};

TEST_F(StandIn, AnswersEachEndpointCase) {
  for (const test::EndpointCase& c : table_.cases) {
    reset();
    EXPECT_EQ(test::checkEndpointCase(http_, api_, headers_, c), std::vector<std::string>{}) << c.name;
  }
}

// The fake service starts with the table's jobs: they must be the stand-in's.
TEST_F(StandIn, StartsWithTheTablesJobs) {
  reset();
  test::EndpointCase all{"every job", "GET", "/v1/jobs?limit=100", nullptr, false, 200, {{"data", table_.jobs}}};
  EXPECT_EQ(test::checkEndpointCase(http_, api_, headers_, all), std::vector<std::string>{});
}

}  // namespace
}  // namespace kl::api
