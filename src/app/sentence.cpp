/*
 * Turns an error's message into display text, with a fixed sentence for blank ones.
 */
#include "app/sentence.h"

#include "base/text.h"

namespace kl::app {

std::string sentence(const Error& error) {
  std::string_view text = trimSpace(error.message());
  if (text.empty()) return "Something went wrong reading Cabinet Vision.";
  size_t pos = 0;
  // Decoding moves pos past every byte of the first character, two for "é".
  char32_t first = decodeUtf8(text, pos);
  std::string out;
  appendUtf8(out, toUpper(first));
  out.append(text.substr(pos));
  if (!out.ends_with('.')) out.push_back('.');
  return out;
}

}  // namespace kl::app
