#pragma once

#include <cstdint>
#include <span>

namespace kl::unicode {

struct CodePair {
  char32_t first;
  char32_t second;
};

// Sorted by the first member. The mappings pair a code point with its image; the
// print ranges pair the first and the last code point of a run.
extern const std::span<const CodePair> lowerPairs;
extern const std::span<const CodePair> upperPairs;
extern const std::span<const CodePair> foldPairs;
extern const std::span<const CodePair> printRanges;

}  // namespace kl::unicode
