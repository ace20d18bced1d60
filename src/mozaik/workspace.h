#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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
// megabytes for each cost more in page faults than shrinking them does.
struct Workspace {
  std::string file;  // the picture file's bytes
  Block pixels;      // the decoded picture, RGB
  Block shrunk;      // the picture at its output size
};

}  // namespace kl::mozaik
