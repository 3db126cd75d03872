// Case folding for every case-insensitive comparison in the system.
//
// One fixed single-byte table (the Windows-1252 letter pairs: ASCII, the
// accented Latin letters 0xC0..0xDE / 0xE0..0xFE except the multiplication and
// division signs, and the pairs 0x8A/0x9A, 0x8C/0x9C, 0x8E/0x9E, 0x9F/0xFF).
// The host locale is never consulted, so a Turkish or any other locale cannot
// change how "MIN" and "min" compare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zv::platform {

unsigned char FoldUpper(unsigned char c);
unsigned char FoldLower(unsigned char c);

// Compares the folded bytes of a and b as unsigned values: -1, 0 or 1.
int FoldCompare(std::string_view a, std::string_view b);
bool FoldEquals(std::string_view a, std::string_view b);
// As FoldCompare over the first n bytes of each (shorter strings compare as
// if padded with NUL).
int FoldCompareN(const char* a, const char* b, size_t n);

// ASCII-only folding, for formats whose rules say ASCII (INI keys and the like).
unsigned char AsciiUpper(unsigned char c);
bool AsciiFoldEquals(std::string_view a, std::string_view b);

}  // namespace zv::platform
