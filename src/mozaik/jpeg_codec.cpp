#include "mozaik/jpeg_codec.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <jerror.h>

namespace kl::mozaik {
namespace {

constexpr size_t kOutputPiece = 256 * 1024;

// The library reports a fatal error by calling error_exit, which must not return:
// it jumps back to the call that started the work. No object with a destructor
// lives in the frames it jumps over.
struct Failure {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool endedEarly;
};

[[noreturn]] void onError(j_common_ptr c) {
  auto* f = reinterpret_cast<Failure*>(c->err);
  c->err->format_message(c, f->message);
  std::longjmp(f->jump, 1);
}

// Warnings are not printed. A file cut short decodes as grey past its end, which is
// no picture to send; other warnings (stray bytes between markers) are harmless.
void onMessage(j_common_ptr c, int level) {
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<Failure*>(c->err)->endedEarly = true;
}

void watch(Failure& f) {
  jpeg_std_error(&f.mgr);
  f.mgr.error_exit = onError;
  f.mgr.emit_message = onMessage;
  f.message[0] = '\0';
  f.endedEarly = false;
}

// Writes the encoder's output straight into a string, growing it by doubling.
struct Sink {
  jpeg_destination_mgr mgr;
  std::string* out;
};

void sinkStart(j_compress_ptr c) {
  auto* s = reinterpret_cast<Sink*>(c->dest);
  s->out->resize(kOutputPiece);
  s->mgr.next_output_byte = reinterpret_cast<JOCTET*>(s->out->data());
  s->mgr.free_in_buffer = s->out->size();
}

boolean sinkGrow(j_compress_ptr c) {
  auto* s = reinterpret_cast<Sink*>(c->dest);
  size_t used = s->out->size();  // the whole buffer counts as written
  s->out->resize(used * 2);
  s->mgr.next_output_byte = reinterpret_cast<JOCTET*>(s->out->data() + used);
  s->mgr.free_in_buffer = s->out->size() - used;
  return TRUE;
}

void sinkEnd(j_compress_ptr c) {
  auto* s = reinterpret_cast<Sink*>(c->dest);
  s->out->resize(s->out->size() - s->mgr.free_in_buffer);
}

}  // namespace

Error tooManyPixels(std::int64_t w, std::int64_t h) {
  return errorf("the picture is {} by {} pixels, more than the {} million pixels a push converts", w, h,
                kMostPixels / 1'000'000);
}

bool isJpeg(std::string_view file) { return file.starts_with("\xFF\xD8\xFF"); }

Result<Size> decodeJpeg(std::string_view file, Block& rgb) {
  jpeg_decompress_struct d;
  Failure f;
  watch(f);
  d.err = &f.mgr;
  if (setjmp(f.jump)) {
    jpeg_destroy_decompress(&d);
    return fail("decode picture: {}", f.message);
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(file.data()), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  const std::int64_t w = d.image_width, h = d.image_height;
  if (w * h > kMostPixels) {
    jpeg_destroy_decompress(&d);
    return fail(tooManyPixels(w, h));
  }
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  const size_t stride = static_cast<size_t>(w) * 3;
  std::uint8_t* out = rgb.get(stride * static_cast<size_t>(h));
  if (out == nullptr) {
    jpeg_destroy_decompress(&d);
    return fail("decode picture: not enough memory for {} by {} pixels", w, h);
  }
  while (d.output_scanline < d.output_height) {
    JSAMPROW rows[8];
    JDIMENSION n = std::min<JDIMENSION>(8, d.output_height - d.output_scanline);
    for (JDIMENSION i = 0; i < n; ++i) rows[i] = out + (d.output_scanline + i) * stride;
    jpeg_read_scanlines(&d, rows, n);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  if (f.endedEarly) return fail("decode picture: the file ends before the picture does");
  return Size{static_cast<int>(w), static_cast<int>(h)};
}

Result<std::string> encodeJpeg(const std::uint8_t* rgb, Size size, int quality) {
  std::string out;
  jpeg_compress_struct c;
  Failure f;
  watch(f);
  c.err = &f.mgr;
  Sink sink{{}, &out};
  if (setjmp(f.jump)) {
    jpeg_destroy_compress(&c);
    return fail("could not encode the picture as JPEG: {}", f.message);
  }
  jpeg_create_compress(&c);
  sink.mgr.init_destination = sinkStart;
  sink.mgr.empty_output_buffer = sinkGrow;
  sink.mgr.term_destination = sinkEnd;
  c.dest = &sink.mgr;
  c.image_width = static_cast<JDIMENSION>(size.w);
  c.image_height = static_cast<JDIMENSION>(size.h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);  // YCbCr with 2x2 luma sampling: 4:2:0
  jpeg_set_quality(&c, quality, TRUE);
  c.optimize_coding = TRUE;
  jpeg_start_compress(&c, TRUE);
  const size_t stride = static_cast<size_t>(size.w) * 3;
  while (c.next_scanline < c.image_height) {
    JSAMPROW rows[8];
    JDIMENSION n = std::min<JDIMENSION>(8, c.image_height - c.next_scanline);
    for (JDIMENSION i = 0; i < n; ++i) rows[i] = const_cast<std::uint8_t*>(rgb + (c.next_scanline + i) * stride);
    jpeg_write_scanlines(&c, rows, n);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return out;
}

}  // namespace kl::mozaik
