#include "mozaik/jpeg_codec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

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

// Ends the work with our own message, from a callback of ours.
[[noreturn]] void failWith(j_common_ptr c, const char* message) {
  auto* f = reinterpret_cast<Failure*>(c->err);
  std::snprintf(f->message, sizeof f->message, "%s", message);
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
  std::pmr::string* out;
};

// An exception must not unwind through the library's C frames, so a failed growth
// leaves by the library's own way out.
void resizeOrFail(j_compress_ptr c, std::pmr::string& out, size_t size) {
  bool grown = false;
  try {
    out.resize(size);
    grown = true;
  } catch (const std::exception&) {
  }
  if (!grown) failWith(reinterpret_cast<j_common_ptr>(c), "not enough memory");
}

void sinkStart(j_compress_ptr c) {
  auto* s = reinterpret_cast<Sink*>(c->dest);
  resizeOrFail(c, *s->out, kOutputPiece);
  s->mgr.next_output_byte = reinterpret_cast<JOCTET*>(s->out->data());
  s->mgr.free_in_buffer = s->out->size();
}

boolean sinkGrow(j_compress_ptr c) {
  auto* s = reinterpret_cast<Sink*>(c->dest);
  size_t used = s->out->size();  // the whole buffer counts as written
  resizeOrFail(c, *s->out, used * 2);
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
                kMostPixels / 1'000'000)
      .withPayload(TooManyPixels{w, h});
}

bool isJpeg(std::string_view file) { return file.starts_with("\xFF\xD8\xFF"); }

namespace {

// a × b ÷ 255, rounded, for samples of 0 to 255.
std::uint8_t scale(unsigned a, unsigned b) {
  unsigned t = a * b + 128;
  return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

// CMYK rows (YCCK ones too: the library turns them into CMYK) as RGB. Adobe's
// programs write CMYK inverted, 255 for no ink, and mark the file with their marker;
// without it a sample is the amount of ink.
void cmykToRgb(const std::uint8_t* cmyk, size_t pixels, bool inverted, std::uint8_t* rgb) {
  for (size_t i = 0; i < pixels; ++i, cmyk += 4, rgb += 3) {
    unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
    for (int c = 0; c < 3; ++c) rgb[c] = scale(inverted ? cmyk[c] : 255u - cmyk[c], k);
  }
}

// How many of a picture's pixels on a side one decoded pixel stands for: 2, 4 or 8
// when the longer side is at least that many times `fit`, else 1.
int decodeStep(std::int64_t longer, int fit) {
  int step = 1;
  while (step < 8 && fit > 0 && longer >= std::int64_t{fit} * step * 2) step *= 2;
  return step;
}

}  // namespace

Result<DecodedJpeg> decodeJpeg(std::string_view file, Block& rgb, int fit) {
  jpeg_decompress_struct d;
  Failure f;
  std::vector<std::uint8_t> cmykRows;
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
  // The library converts neither CMYK nor YCCK to RGB, only YCCK to CMYK.
  const bool cmyk = d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK;
  d.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  const int step = decodeStep(std::max(w, h), fit);
  d.scale_num = 1;
  d.scale_denom = static_cast<unsigned>(step);
  jpeg_start_decompress(&d);
  constexpr JDIMENSION kBatch = 8;
  const std::int64_t outW = d.output_width, outH = d.output_height;
  const size_t stride = static_cast<size_t>(outW) * 3;
  std::uint8_t* out = rgb.get(stride * static_cast<size_t>(outH));
  bool roomForCmyk = true;
  if (cmyk) {
    try {
      cmykRows.resize(static_cast<size_t>(outW) * 4 * kBatch);
    } catch (const std::exception&) {
      roomForCmyk = false;
    }
  }
  if (out == nullptr || !roomForCmyk) {
    jpeg_destroy_decompress(&d);
    return fail("decode picture: not enough memory for {} by {} pixels", outW, outH);
  }
  while (d.output_scanline < d.output_height) {
    JSAMPROW rows[kBatch];
    const JDIMENSION first = d.output_scanline;
    const JDIMENSION n = std::min<JDIMENSION>(kBatch, d.output_height - first);
    for (JDIMENSION i = 0; i < n; ++i) {
      rows[i] = cmyk ? cmykRows.data() + i * static_cast<size_t>(outW) * 4 : out + (first + i) * stride;
    }
    const JDIMENSION read = jpeg_read_scanlines(&d, rows, n);
    if (cmyk) cmykToRgb(cmykRows.data(), static_cast<size_t>(outW) * read, d.saw_Adobe_marker, out + first * stride);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  if (f.endedEarly) return fail("decode picture: the file ends before the picture does");
  return DecodedJpeg{{static_cast<int>(w), static_cast<int>(h)}, step};
}

Result<std::string> encodeJpeg(const std::uint8_t* rgb, Size size, int quality, std::pmr::memory_resource* memory) {
  std::pmr::string out(memory);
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
  return std::string(out);
}

}  // namespace kl::mozaik
