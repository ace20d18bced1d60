/*
 * Hands out a reusable buffer that grows on demand and never shrinks.
 */
#include "mozaik/workspace.h"

#include <new>

namespace kl::mozaik {

std::uint8_t* Block::get(size_t bytes) {
  if (bytes > size_) {
    // Freed first, so old and new bytes never coexist; a failed allocation leaves an empty block.
    data_.reset();
    size_ = 0;
    data_.reset(new (std::nothrow) std::uint8_t[bytes]);
    if (!data_) return nullptr;
    size_ = bytes;
  }
  return data_.get();
}

}  // namespace kl::mozaik
