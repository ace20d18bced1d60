#include "cv/job_file.h"

#include <future>
#include <memory>
#include <thread>

namespace kl::cv {

Result<bool> lookWithin(const JobFileLook& look, const std::string& path, std::chrono::milliseconds limit) {
  auto answer = std::make_shared<std::promise<Result<bool>>>();
  std::future<Result<bool>> answered = answer->get_future();
  std::thread([look, path, answer] { answer->set_value(look(path)); }).detach();
  if (answered.wait_for(limit) == std::future_status::timeout) {
    return fail("its folder did not answer");
  }
  return answered.get();
}

}  // namespace kl::cv
