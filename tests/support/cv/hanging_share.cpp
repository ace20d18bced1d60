// A file share that has stopped answering, for tests: a FUSE file system whose root
// answers and where every look at anything inside it waits until the file system is
// killed (kill -9 ends the waits: they fail then). A Linux program, built and run by
// the test that mounts it:
//   hanging_share MOUNT_POINT
#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

int getattr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  fuse_operations ops{};
  ops.getattr = getattr;
  char* args[] = {argv[0], const_cast<char*>("-f"), argv[1], nullptr};
  return fuse_main(3, args, &ops, nullptr);
}
