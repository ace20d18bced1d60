#pragma once

#include <string>
#include <string_view>

#include <zlib.h>

#include "base/error.h"

struct libdeflate_compressor;

namespace kl::mozaik {

// Raw deflate at level 5, one piece of a file at a time. A piece is primed with the
// end of the piece before it, and all but the last end on a byte boundary, so the
// pieces of a file, compressed anywhere and joined in order, make one deflate stream
// that is the same whoever compressed which piece.
class Deflater {
 public:
  static constexpr size_t historySize = 32 * 1024;

  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // `history` is the end of the previous piece (empty for a file's first piece);
  // `last` closes the stream.
  Result<std::string> compress(std::string_view history, std::string_view input, bool last);

 private:
  z_stream z_{};
  bool ready_ = false;
};

// Raw deflate of a whole buffer in one call, at level 5 of libdeflate's scale: less
// than half zlib's time at its level 5, for about half a percent more bytes. It can't
// be primed with a piece before, so it takes whole files.
class WholeDeflater {
 public:
  WholeDeflater();
  ~WholeDeflater();
  WholeDeflater(const WholeDeflater&) = delete;
  WholeDeflater& operator=(const WholeDeflater&) = delete;

  Result<std::string> compress(std::string_view input);

 private:
  libdeflate_compressor* compressor_;
};

}  // namespace kl::mozaik
