/*
 * Compresses to raw deflate in two ways. Deflater uses zlib and resets one stream for each piece,
 * so its setup is reused from call to call. WholeDeflater uses libdeflate and takes a buffer in a
 * single call. Neither constructor reports a failure; it shows up as an error from compress.
 */
#include "mozaik/deflate.h"

#include <algorithm>
#include <climits>

#include <libdeflate.h>

namespace kl::mozaik {
namespace {

constexpr int level = 5;
// Negative window bits make zlib write no header or checksum; 15 means a window of 2^15 = 32768
// bytes, the same as historySize.
constexpr int rawWindowBits = -15;
constexpr int memoryLevel = 8;

Error zlibError(const z_stream& z, int code) { return errorf("deflate failed: {}", z.msg ? z.msg : zError(code)); }

// zlib's input pointers are not const, but it only reads through them.
Bytef* bytes(std::string_view s) { return reinterpret_cast<Bytef*>(const_cast<char*>(s.data())); }

}  // namespace

Deflater::Deflater() {
  ready_ = deflateInit2(&z_, level, Z_DEFLATED, rawWindowBits, memoryLevel, Z_DEFAULT_STRATEGY) == Z_OK;
}

Deflater::~Deflater() {
  if (ready_) deflateEnd(&z_);
}

Result<std::string> Deflater::compress(std::string_view history, std::string_view input, bool last) {
  if (!ready_) return fail("deflate failed: out of memory");
  // zlib counts input in a uInt, so a longer piece would be cut short by the cast below.
  if (input.size() > UINT_MAX) return fail("deflate failed: a piece of {} bytes is too long", input.size());
  if (int rc = deflateReset(&z_); rc != Z_OK) return fail(zlibError(z_, rc));
  if (!history.empty()) {
    // Only the tail within the window can be referred to: of 40000 bytes, the first 7232 are
    // dropped and 32768 kept.
    history = history.substr(history.size() - std::min(history.size(), historySize));
    if (int rc = deflateSetDictionary(&z_, bytes(history), static_cast<uInt>(history.size())); rc != Z_OK) {
      return fail(zlibError(z_, rc));
    }
  }
  // A first guess at the size, with some room for the flush marker; the loop doubles it if it
  // still runs out.
  std::string out(deflateBound(&z_, static_cast<uLong>(input.size())) + 16, '\0');
  z_.next_in = bytes(input);
  z_.avail_in = static_cast<uInt>(input.size());
  size_t produced = 0;
  // A sync flush ends on a byte boundary without marking the final block, so another piece can
  // follow.
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    if (produced == out.size()) out.resize(out.size() * 2);
    z_.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    z_.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - produced, UINT_MAX));
    int rc = deflate(&z_, flush);
    produced = static_cast<size_t>(reinterpret_cast<char*>(z_.next_out) - out.data());
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR only means that no progress was possible, as when the previous call filled the
    // buffer exactly with the end of the flush.
    if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(zlibError(z_, rc));
    // A flush is complete once zlib leaves room unused.
    if (!last && z_.avail_out != 0 && z_.avail_in == 0) break;
  }
  out.resize(produced);
  return out;
}

WholeDeflater::WholeDeflater() : compressor_(libdeflate_alloc_compressor(level)) {}

WholeDeflater::~WholeDeflater() {
  if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
}

Result<std::string> WholeDeflater::compress(std::string_view input) {
  if (compressor_ == nullptr) return fail("deflate failed: out of memory");
  std::string out(libdeflate_deflate_compress_bound(compressor_, input.size()), '\0');
  const size_t produced = libdeflate_deflate_compress(compressor_, input.data(), input.size(), out.data(), out.size());
  // The bound leaves room for any input, so no output means the library failed.
  if (produced == 0) return fail("deflate failed: {} bytes did not compress", input.size());
  out.resize(produced);
  return out;
}

}  // namespace kl::mozaik
