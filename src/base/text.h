#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kl {

// UTF-8 is the program's text inside; UTF-16 is what Windows speaks. Invalid
// sequences become U+FFFD.
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);

// File names: std::filesystem::path from and to UTF-8 on every platform (a plain
// std::string would be taken in the ANSI code page on Windows).
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string pathToUtf8(const std::filesystem::path& path);

// Decodes one code point at `pos` and moves `pos` past it; U+FFFD for an invalid
// byte (which then counts as one byte).
char32_t decodeUtf8(std::string_view text, size_t& pos);
void appendUtf8(std::string& out, char32_t cp);

// The ASCII classes, for formats and patterns that know no other digits or letters.
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Space, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isSpace(char32_t cp);  // Unicode White_Space
std::string_view trimSpace(std::string_view text);

// Unicode simple case mappings and simple case folding; characters without one
// map to themselves.
char32_t toLower(char32_t cp);
char32_t toUpper(char32_t cp);
char32_t foldCase(char32_t cp);
std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);
std::string foldCase(std::string_view text);

// Compares as Windows compares file names: equal when equal after case folding.
bool equalFold(std::string_view a, std::string_view b);

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrint(char32_t cp);

// Text in double quotes with backslash escapes (\a \b \f \n \r \t \v \\ \" and
// \xhh, \uhhhh, \Uhhhhhhhh for what is not printable or not valid UTF-8).
std::string quote(std::string_view text);

// True when JSON text nests arrays and objects deeper than `limit`, counted outside
// its strings. A parser builds one value per bracket, so outside text is measured
// before it is parsed: a few MiB of "[" cost gigabytes.
bool jsonNestsDeeperThan(std::string_view json, int limit);

}  // namespace kl
