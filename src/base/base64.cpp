/*
 * Turns bytes into base64 text and back, for two alphabets that differ in their last two
 * characters and in padding. The public functions pick alphabet and padding and leave the work to
 * encode and decode. base64EncodeInPlace has its own loop, because its input and output share one
 * buffer.
 */
#include "base/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kl {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view in, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  // Through unsigned char, or a byte such as 0xFF could extend its sign over the neighbouring
  // bytes of n.
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(n >> shift) & 63]);
  }
  size_t rest = in.size() - i;
  if (rest == 0) return out;
  // One or two bytes are left, with zeros below them: "M" (77) gives 19 and 16, so "TQ", then "=="
  // if padded.
  uint32_t n = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
  out.push_back(alphabet[(n >> 18) & 63]);
  out.push_back(alphabet[(n >> 12) & 63]);
  if (rest == 2) out.push_back(alphabet[(n >> 6) & 63]);
  if (pad) out.append(rest == 1 ? "==" : "=");
  return out;
}

std::optional<std::string> decode(std::string_view in, std::string_view alphabet, bool pad) {
  std::array<int8_t, 256> value;
  value.fill(-1);
  for (size_t k = 0; k < alphabet.size(); ++k) value[static_cast<unsigned char>(alphabet[k])] = static_cast<int8_t>(k);

  if (pad) {
    // At most two "=" are taken off; a further one is not in the table and is refused below.
    if (in.size() % 4 != 0) return std::nullopt;
    if (in.ends_with("==")) {
      in.remove_suffix(2);
    } else if (in.ends_with("=")) {
      in.remove_suffix(1);
    }
  }
  // A lone last character carries 6 bits, too few for a byte.
  if (in.size() % 4 == 1) return std::nullopt;

  std::string out;
  out.reserve(in.size() * 3 / 4);
  uint32_t bits = 0;
  int count = 0;
  for (char c : in) {
    int v = value[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Old bits fall off the top harmlessly, as only the low count bits are still wanted, and count
    // never passes 12.
    bits = bits << 6 | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  // "TQ" leaves four zero bits and decodes to "M"; "TR" leaves 0001 and is refused, so no two
  // texts give the same bytes.
  if ((bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string base64Encode(std::string_view bytes) { return encode(bytes, kStandard, true); }

void base64EncodeInPlace(std::string& bytes) {
  // Taken before the resize, which changes size(). With 4 bytes there are 2 groups and 8
  // characters; group 1 has one byte and ends in "==".
  size_t n = bytes.size();
  size_t groups = (n + 2) / 3;
  bytes.resize(groups * 4);
  // Back to front: group k's text lands at 4k, past every byte still to be read.
  for (size_t k = groups; k-- > 0;) {
    size_t at = 3 * k;
    size_t have = std::min<size_t>(3, n - at);
    auto byte = [&](size_t i) -> uint32_t { return i < have ? static_cast<unsigned char>(bytes[at + i]) : 0u; };
    // All three bytes are read before the first write, since a group's text can overlap its own
    // source: group 1 reads 3 to 5 and writes 4 to 7.
    uint32_t v = byte(0) << 16 | byte(1) << 8 | byte(2);
    char* out = bytes.data() + 4 * k;
    out[0] = kStandard[v >> 18 & 63];
    out[1] = kStandard[v >> 12 & 63];
    out[2] = have > 1 ? kStandard[v >> 6 & 63] : '=';
    out[3] = have > 2 ? kStandard[v & 63] : '=';
  }
}
std::optional<std::string> base64Decode(std::string_view text) { return decode(text, kStandard, true); }
std::string base64UrlEncode(std::string_view bytes) { return encode(bytes, kUrl, false); }
std::optional<std::string> base64UrlDecode(std::string_view text) { return decode(text, kUrl, false); }

}  // namespace kl
