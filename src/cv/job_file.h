#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace kl::cv {

// How long a look at a job file may take. A file server that has gone answers only
// when the system gives up on it, a minute or more later.
inline constexpr std::chrono::milliseconds kJobFileLookLimit = std::chrono::seconds(5);

// Whether `path` is a file: false when it is plainly not there (its folder answers and
// has no such file) or is a folder; an error, with the system's reason, when that
// can't be told (the network or the rights, or a drive or share root that does not
// answer). Takes as long as the file server.
Result<bool> jobFileExists(const std::string& path);

// The root of a Windows path, "X:\" or "\\server\share\", that must answer for a name
// under it to be plainly absent; empty for a path without one.
std::string pathRoot(std::string_view path);

using JobFileLook = std::function<Result<bool>(const std::string& path)>;

// The payload of the error for a file larger than a read takes.
struct JobFileTooLarge {};

// The whole file, when it holds at most `most` bytes; a larger one is not read.
Result<std::string> readJobFile(const std::string& path, std::uintmax_t most);

using JobFileRead = std::function<Result<std::string>(const std::string& path, std::uintmax_t most)>;

// `look` at `path` on a thread of its own, given up after `limit` or when `ctx` ends.
// A look that waits on a file server can't be stopped: it is left to end by itself.
Result<bool> lookWithin(const Context& ctx, const JobFileLook& look, const std::string& path,
                        std::chrono::milliseconds limit);

// `read` on a thread of its own, given up when `ctx` ends, as the look is.
Result<std::string> readWithin(const Context& ctx, std::function<Result<std::string>()> read);

}  // namespace kl::cv
