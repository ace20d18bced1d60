#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace kl::mozaik {

struct PackFile {
  std::string path;  // on disk
  std::string name;  // in the archive
};

// The files as one zip archive, deflated on `threads` threads; the bytes are the same
// for any number of threads. Fails with `overLimit` as soon as the archive passes
// `limit` bytes, also within a file, and with the "could not read" sentence for a file that
// can't be opened or read.
Result<std::string> packFiles(std::span<const PackFile> files, std::uint64_t limit, const Error& overLimit,
                              unsigned threads);

// Threads to pack with on this machine.
unsigned packThreads();

}  // namespace kl::mozaik
