// A file share that has stopped answering, for tests: a FUSE file system whose root
// answers and where every look at anything inside it waits until the file system is
// killed (kill -9 ends the waits: they fail then). With "reads", the looks answer (one
// file of 12 bytes under any name) and only its reads wait, as a share that drops
// between a look at a file and its read. A Linux program, built and run by the test
// that mounts it:
//   hanging_share MOUNT_POINT [reads]
#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// Whether looks answer: the file system's own data, which FUSE hands to each call.
bool looksAnswer() { return *static_cast<const bool*>(fuse_get_context()->private_data); }

int getattr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (looksAnswer()) {
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = 12;
    return 0;
  }
  for (;;) pause();
}

int read(const char*, char*, size_t, off_t, fuse_file_info*) {
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::strcmp(argv[2], "reads") == 0)) return 2;
  bool reads = argc == 3;
  fuse_operations ops{};
  ops.getattr = getattr;
  ops.read = read;
  char* args[] = {argv[0], const_cast<char*>("-f"), argv[1], nullptr};
  return fuse_main(3, args, &ops, &reads);
}
