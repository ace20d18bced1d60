#include "cv/job_file.h"

#include <filesystem>
#include <future>
#include <memory>
#include <system_error>

#include "base/detached.h"
#include "base/file.h"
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

Result<std::string> readJobFile(const std::string& path, std::uintmax_t most) {
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(pathFromUtf8(path), ec);
  if (ec) return fail(Error(ec.message()));
  if (size > most) return fail(Error("the file is too large").withPayload(JobFileTooLarge{}));
  auto content = readFile(pathFromUtf8(path));
  if (content && content->size() > most) return fail(Error("the file is too large").withPayload(JobFileTooLarge{}));
  return content;
}

namespace {

// What the thread of a look or a read owns, shared with its caller: the caller may
// give up and return long before the thread ends.
template <class T>
struct Errand {
  std::function<Result<T>()> work;
  std::promise<Result<T>> answer;
  Context done;  // ended by the thread when it has answered, which wakes the caller
};

// `work` on a thread of its own, waited for until `ctx` ends.
template <class T>
Result<T> onItsOwnThread(const Context& ctx, std::function<Result<T>()> work) {
  auto errand = std::make_shared<Errand<T>>(std::move(work), std::promise<Result<T>>(), ctx.withCancel());
  std::future<Result<T>> answered = errand->answer.get_future();
  bool started = runDetached([errand] {
    errand->answer.set_value(errand->work());
    errand->done.cancel();
  });
  if (!started) return fail("this program could not start a thread to wait with");
  while (!errand->done.waitFor(std::chrono::hours(1))) {
  }
  if (answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return answered.get();
  if (ctx.end() == ContextEnd::canceled) return fail(*ctx.err());
  return fail("its folder did not answer");
}

}  // namespace

Result<bool> lookWithin(const Context& ctx, const JobFileLook& look, const std::string& path,
                        std::chrono::milliseconds limit) {
  return onItsOwnThread<bool>(ctx.withTimeout(limit), [look, path] { return look(path); });
}

Result<std::string> readWithin(const Context& ctx, std::function<Result<std::string>()> read) {
  return onItsOwnThread<std::string>(ctx, std::move(read));
}

}  // namespace kl::cv
