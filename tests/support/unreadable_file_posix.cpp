#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "support/unreadable_file.h"

namespace kl::test {
namespace {

using Capabilities = __user_cap_data_struct[_LINUX_CAPABILITY_U32S_3];

bool capabilities(Capabilities& caps, bool set) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};  // this thread
  return syscall(set ? SYS_capset : SYS_capget, &header, caps) == 0;
}

}  // namespace

// The file readable by nobody, and this thread without root's right to read it anyway:
// capabilities belong to each thread.
struct UnreadableFile::Held {
  std::filesystem::path path;
  std::filesystem::perms mode;
  Capabilities caps{};
  bool dropped = false;

  explicit Held(std::filesystem::path p) : path(std::move(p)), mode(std::filesystem::status(path).permissions()) {
    std::filesystem::permissions(path, std::filesystem::perms::none);
    if (!capabilities(caps, false)) return;
    Capabilities fewer;
    std::copy(std::begin(caps), std::end(caps), std::begin(fewer));
    fewer[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped = capabilities(fewer, true);
  }
  ~Held() {
    if (dropped) capabilities(caps, true);
    std::filesystem::permissions(path, mode);
  }
};

UnreadableFile::UnreadableFile(const std::filesystem::path& path) : held_(std::make_unique<Held>(path)) {}
UnreadableFile::~UnreadableFile() = default;

bool UnreadableFile::holds() const {
  int fd = ::open(held_->path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  return fd < 0;
}

}  // namespace kl::test
