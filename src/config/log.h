#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error.h"

namespace kl::config {

// Appends one line, "<local time> <message>\r\n", to push.log in the settings folder.
// Usable from every thread of every process of the program; never fails visibly.
void logLine(std::string_view message);

// The error's text, then ": " and each cause that the text so far does not end with:
// a sentence for the user seldom says what went wrong below it.
std::string withCauses(const Error& error);

namespace detail {
inline std::string logged(const Error& error) { return withCauses(error); }
template <class T>
const T& logged(const T& value) {
  return value;
}
}  // namespace detail

// One line made from a format; an error in it is written with its causes.
template <class... Args>
void Log(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::vformat(fmt::string_view(format), fmt::make_format_args(detail::logged(args)...)));
}

}  // namespace kl::config
