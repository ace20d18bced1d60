// A file share that has stopped answering, for tests: a FUSE file system whose root
// answers and where every look at anything inside it waits until the file system is
// killed (kill -9 ends the waits: they fail then). With "reads", the looks answer (one
// file of 12 bytes under any name) and only its reads wait, as a share that drops
// between a look at a file and its read. With "drops", the share holds two Mozaik jobs
// whose room files answer: Jones, whose folder Private refuses its listing, as a folder
// the user may not read, and Smith, whose folder Rooms fails to list with an I/O error,
// as a share that went away while the job was walked. A Linux program, built and run by
// the test that mounts it:
//   hanging_share MOUNT_POINT [reads|drops]
#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

enum class Mode { hangs, reads, drops };

// The file system's own data, which FUSE hands to each call.
Mode mode() { return *static_cast<const Mode*>(fuse_get_context()->private_data); }

constexpr std::string_view kRoomFile = "room file 1\n";

bool isFolder(std::string_view path) {
  if (path == "/") return true;
  return mode() == Mode::drops &&
         (path == "/Jones" || path == "/Jones/Private" || path == "/Smith" || path == "/Smith/Rooms");
}

bool isRoomFile(std::string_view path) { return path == "/Jones/Room1.des" || path == "/Smith/Room1.des"; }

int getattr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (isFolder(path)) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (mode() == Mode::drops && !isRoomFile(path)) return -ENOENT;
  if (mode() != Mode::hangs) {
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = 12;
    return 0;
  }
  for (;;) pause();
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  std::string_view folder = path;
  if (folder == "/Jones/Private") return -EACCES;
  if (folder == "/Smith/Rooms") return -EIO;
  auto entry = [&](const char* name) { fill(buffer, name, nullptr, 0, fuse_fill_dir_flags{}); };
  entry(".");
  entry("..");
  if (folder == "/") {
    entry("Jones");
    entry("Smith");
  } else if (folder == "/Jones") {
    entry("Private");
    entry("Room1.des");
  } else if (folder == "/Smith") {
    entry("Room1.des");
    entry("Rooms");
  }
  return 0;
}

int read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info*) {
  if (mode() != Mode::drops) {
    for (;;) pause();
  }
  if (offset >= static_cast<off_t>(kRoomFile.size())) return 0;
  size_t n = std::min(size, kRoomFile.size() - static_cast<size_t>(offset));
  std::memcpy(buffer, kRoomFile.data() + offset, n);
  return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
  Mode mode = Mode::hangs;
  if (argc == 3 && std::strcmp(argv[2], "reads") == 0) {
    mode = Mode::reads;
  } else if (argc == 3 && std::strcmp(argv[2], "drops") == 0) {
    mode = Mode::drops;
  } else if (argc != 2) {
    return 2;
  }
  fuse_operations ops{};
  ops.getattr = getattr;
  if (mode == Mode::drops) ops.readdir = readdir;
  ops.read = read;
  char* args[] = {argv[0], const_cast<char*>("-f"), argv[1], nullptr};
  return fuse_main(3, args, &ops, &mode);
}
