// The fake service against the table of endpoint cases that the stand-in service also answers.
#include <gtest/gtest.h>

#include "support/app/endpoint_cases.h"
#include "support/app/fake_service.h"

namespace kl::api {
namespace {

TEST(EndpointCases, TheFakeServiceAnswersEach) {
  const test::EndpointTable table = test::endpointTable();
  ASSERT_FALSE(table.cases.empty());
  for (const test::EndpointCase& c : table.cases) {
    test::FakeService service;
    for (const nlohmann::json& job : table.jobs) service.jobs[job.at("id")] = job;
    EXPECT_EQ(test::checkEndpointCase(service, "https://api.test", {}, c), std::vector<std::string>{}) << c.name;
  }
}

}  // namespace
}  // namespace kl::api
