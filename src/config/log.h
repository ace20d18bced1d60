#pragma once

#include <string_view>

#include <fmt/format.h>

namespace kl::config {

// Appends one line, "<local time> <message>\r\n", to push.log in the settings folder.
// Usable from every thread of every process of the program; never fails visibly.
void logLine(std::string_view message);

template <class... Args>
void Log(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace kl::config
