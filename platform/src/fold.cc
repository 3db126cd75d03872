/*
 * Folds and compares single-byte text without regard to case, using two 256-entry tables built at
 * compile time. The table comparisons order bytes by their upper-case form and reduce the
 * difference to -1, 0 or 1. A second family folds A to Z alone and leaves bytes above 127
 * distinct.
 */
#include "zv/platform/fold.h"

#include <array>

namespace zv::platform {
namespace {

struct FoldTables {
  std::array<unsigned char, 256> upper;
  std::array<unsigned char, 256> lower;
};

constexpr FoldTables MakeTables() {
  FoldTables t{};
  for (int c = 0; c < 256; ++c) {
    t.upper[c] = static_cast<unsigned char>(c);
    t.lower[c] = static_cast<unsigned char>(c);
  }
  // Overwrites one entry in each table; a byte that is never paired keeps mapping to itself.
  auto pair = [&t](int upper, int lower) {
    t.upper[lower] = static_cast<unsigned char>(upper);
    t.lower[upper] = static_cast<unsigned char>(lower);
  };
  for (int c = 'A'; c <= 'Z'; ++c) pair(c, c + 32);
  for (int c = 0xC0; c <= 0xDE; ++c) {
    if (c != 0xD7) pair(c, c + 32);  // 0xD7 and 0xF7 are the multiplication and division signs
  }
  // These pairs are not all 32 apart, and 0x9F with 0xFF lies outside the loop above, so they are
  // entered singly.
  pair(0x8A, 0x9A);
  pair(0x8C, 0x9C);
  pair(0x8E, 0x9E);
  pair(0x9F, 0xFF);
  return t;
}

constexpr FoldTables kTables = MakeTables();

int Sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

unsigned char FoldUpper(unsigned char c) { return kTables.upper[c]; }
unsigned char FoldLower(unsigned char c) { return kTables.lower[c]; }

int FoldCompare(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const int d = kTables.upper[static_cast<unsigned char>(a[i])] - kTables.upper[static_cast<unsigned char>(b[i])];
    if (d != 0) return Sign(d);
  }
  // With equal common parts the shorter text sorts first: "ab" against "ABC" gives -1.
  return Sign(static_cast<int>(a.size() > b.size()) - static_cast<int>(a.size() < b.size()));
}

bool FoldEquals(std::string_view a, std::string_view b) { return a.size() == b.size() && FoldCompare(a, b) == 0; }

int FoldCompareN(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = static_cast<unsigned char>(a[i]);
    const unsigned char cb = static_cast<unsigned char>(b[i]);
    const int d = kTables.upper[ca] - kTables.upper[cb];
    if (d != 0) return Sign(d);
    // The folded bytes are equal here, so both strings end at this zero and nothing after it is
    // read.
    if (ca == 0) return 0;
  }
  return 0;
}

unsigned char AsciiUpper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

bool AsciiFoldEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(static_cast<unsigned char>(a[i])) != AsciiUpper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace zv::platform
