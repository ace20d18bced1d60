#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kl::mozaik {

struct PackFile {
  std::string path;  // on disk
  std::string name;  // in the archive
};

// How far packing is: the files whole in the archive and the bytes of the files in it,
// of all of them.
struct PackCount {
  std::size_t filesDone = 0;
  std::size_t files = 0;
  std::uint64_t bytesDone = 0;
  std::uint64_t bytes = 0;
};

// Told as the archive grows.
using PackProgress = std::function<void(const PackCount&)>;

// The files as one zip archive, deflated on `threads` threads (on the calling thread
// with none, or when none can be started); the bytes are the same for any number of
// threads. Fails with `overLimit` as soon as the archive passes `limit` bytes, also
// within a file, and with couldNotRead for a file that can't be opened or read.
Result<std::string> packFiles(std::span<const PackFile> files, std::uint64_t limit, const Error& overLimit,
                              unsigned threads, const PackProgress& progress = {});

// The sentence for a file or folder of the job that can't be read.
Error couldNotRead(std::string_view path);

// Threads to pack with on this machine.
unsigned packThreads();

}  // namespace kl::mozaik
