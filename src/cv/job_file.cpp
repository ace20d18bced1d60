#include "cv/job_file.h"

#include <future>
#include <memory>
#include <thread>

#include "base/text.h"

namespace kl::cv {
namespace {

bool isSlash(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string pathRoot(std::string_view path) {
  if (path.size() >= 3 && isAsciiAlpha(path[0]) && path[1] == ':' && isSlash(path[2])) {
    return std::string(path.substr(0, 2)) + "\\";
  }
  if (path.size() < 2 || !isSlash(path[0]) || !isSlash(path[1])) return {};
  // "\\server\share": the server, then the share, each at least one character.
  size_t server = 2;
  size_t serverEnd = server;
  while (serverEnd < path.size() && !isSlash(path[serverEnd])) ++serverEnd;
  size_t share = serverEnd + 1;
  size_t shareEnd = share;
  while (shareEnd < path.size() && !isSlash(path[shareEnd])) ++shareEnd;
  std::string_view serverName = path.substr(server, serverEnd - server);
  if (serverName.empty() || serverName == "?" || serverName == "." || share >= path.size() || shareEnd == share) {
    return {};  // not a share: "\\?\" and "\\.\" name the system's own spaces
  }
  return fmt::format("\\\\{}\\{}\\", serverName, path.substr(share, shareEnd - share));
}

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
