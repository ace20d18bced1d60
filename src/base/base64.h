#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kl {

// RFC 4648: the standard alphabet with "=" padding, and the URL-safe alphabet
// without padding. Decoding refuses any character outside the alphabet, wrong
// padding and leftover bits that are not zero.
std::string base64Encode(std::string_view bytes);
// The standard, padded text written over the bytes it encodes, so that a large
// buffer never exists twice.
void base64EncodeInPlace(std::string& bytes);
std::optional<std::string> base64Decode(std::string_view text);
std::string base64UrlEncode(std::string_view bytes);
std::optional<std::string> base64UrlDecode(std::string_view text);

}  // namespace kl
