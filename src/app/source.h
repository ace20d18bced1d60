#pragma once

#include <string_view>

namespace kl::app {

// The design programs a job comes from.
enum class Source { cabinetVision, mozaik };

// The name the page and the log know a source by.
constexpr std::string_view sourceName(Source source) {
  switch (source) {
    case Source::cabinetVision:
      return "cabinet-vision";
    case Source::mozaik:
      return "mozaik";
  }
  return {};
}

}  // namespace kl::app
