// The service's answers: each record reads without a crash, a refusal always has a
// sentence, and a job the page receives reads back as the same job.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "api/records.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks a status from 400 to 655.
  int status = 400 + data[0];
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  FUZZ_CHECK(!kl::api::refusal(status, body).message().empty());

  auto answer = kl::api::parseAnswer(body);
  if (!answer) return 0;
  kl::api::Account account;
  (void)kl::api::decodeAccount(*answer, account);
  std::vector<kl::api::Job> jobs;
  (void)kl::api::decodeJobList(*answer, jobs);
  kl::api::PushResult pushed;
  (void)kl::api::decodePushResult(*answer, pushed);
  kl::api::Job job;
  if (kl::api::decodeJob(*answer, job)) {
    kl::api::Job again;
    FUZZ_CHECK(kl::api::decodeJob(nlohmann::json(kl::api::toJson(job)), again));
    FUZZ_CHECK(again == job);
  }
  return 0;
}
