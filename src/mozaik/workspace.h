#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kl::mozaik {

// Bytes kept for the next picture: the room grows when a picture needs more and is
// never cleared, since every byte is written before it is read.
class Block {
 public:
  // At least `bytes` of room; nothing when that much can't be had.
  std::uint8_t* get(size_t bytes);
  std::uint8_t* data() const { return data_.get(); }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  size_t size_ = 0;
};

// The large buffers of converting pictures, kept from one picture to the next. A
// push converts up to forty pictures one after another, and fresh buffers of tens of
// megabytes for each cost more in page faults than shrinking them does. While a
// workspace lives, the PNG decoder of its thread takes its large buffers from it;
// everything goes when it does.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  std::string file;  // the picture file's bytes
  Block pixels;      // a decoded JPEG
  Block shrunk;      // the picture at its output size

  // The PNG decoder's allocation hooks on this thread.
  static void* allocate(size_t bytes);
  static void* reallocate(void* p, size_t bytes);
  static void release(void* p);

 private:
  struct Kept;
  void* take(size_t bytes);
  void give(Kept* block);

  Workspace* outer_;
  std::vector<Kept*> kept_;  // large blocks the decoder gave back
};

}  // namespace kl::mozaik
