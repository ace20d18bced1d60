#include "mozaik/workspace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kl::mozaik {
namespace {

thread_local Workspace* current = nullptr;

// Smaller buffers come and go cheaply from the heap's own free lists.
constexpr size_t kLarge = size_t{1} << 20;
constexpr size_t kMostKept = 4;

}  // namespace

// The header of every block the hooks hand out, so that a block given back tells
// its room.
struct alignas(16) Workspace::Kept {
  size_t room;
};

std::uint8_t* Block::get(size_t bytes) {
  if (bytes > size_) {
    data_.reset();
    size_ = 0;
    data_.reset(new (std::nothrow) std::uint8_t[bytes]);
    if (!data_) return nullptr;
    size_ = bytes;
  }
  return data_.get();
}

Workspace::Workspace() : outer_(current) { current = this; }

Workspace::~Workspace() {
  current = outer_;
  for (Kept* block : kept_) std::free(block);
}

void* Workspace::take(size_t bytes) {
  auto fits = std::ranges::min_element(kept_, [&](const Kept* a, const Kept* b) {
    bool aFits = a->room >= bytes, bFits = b->room >= bytes;
    return aFits != bFits ? aFits : a->room < b->room;
  });
  if (fits != kept_.end() && (*fits)->room >= bytes) {
    Kept* block = *fits;
    kept_.erase(fits);
    return block + 1;
  }
  auto* block = static_cast<Kept*>(std::malloc(sizeof(Kept) + bytes));
  if (block == nullptr) return nullptr;
  block->room = bytes;
  return block + 1;
}

void Workspace::give(Kept* block) {
  if (kept_.size() == kMostKept) {
    auto smallest = std::ranges::min_element(kept_, {}, &Kept::room);
    std::free(*smallest);
    kept_.erase(smallest);
  }
  kept_.push_back(block);
}

void* Workspace::allocate(size_t bytes) {
  if (current != nullptr && bytes >= kLarge) return current->take(bytes);
  auto* block = static_cast<Kept*>(std::malloc(sizeof(Kept) + bytes));
  if (block == nullptr) return nullptr;
  block->room = bytes;
  return block + 1;
}

void* Workspace::reallocate(void* p, size_t bytes) {
  if (p == nullptr) return allocate(bytes);
  const Kept* block = static_cast<Kept*>(p) - 1;
  if (block->room >= bytes) return p;
  void* grown = allocate(bytes);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, p, block->room);
  release(p);
  return grown;
}

void Workspace::release(void* p) {
  if (p == nullptr) return;
  Kept* block = static_cast<Kept*>(p) - 1;
  if (current != nullptr && block->room >= kLarge) return current->give(block);
  std::free(block);
}

}  // namespace kl::mozaik
