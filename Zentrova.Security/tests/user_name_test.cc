#include <locale.h>

#include <gtest/gtest.h>

#include "user_name.h"

namespace Zentrova::Security::detail {
namespace {

TEST(LowerUserName, LowersEveryCodePointAndKeepsBrokenBytes) {
  struct Case {
    const char* name;
    const char* lowered;
  };
  const Case kCases[] = {
      {"ALICE", "alice"},
      {"\xC3\x84rger", "\xC3\xA4rger"},                   // Ä -> ä
      {"\xCE\x91\xCE\xA9", "\xCE\xB1\xCF\x89"},           // ΑΩ -> αω
      {"\xD0\x96\xD0\xB6", "\xD0\xB6\xD0\xB6"},           // Жж -> жж
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},           // U+10400 -> U+10428
      {"\xE2\x84\xAA", "k"},                              // KELVIN SIGN -> k
      {"A\xFF" "B", "a\xFF" "b"},                          // a stray byte stays
      {"\xC3" "A", "\xC3" "a"},                           // a cut sequence stays
      {"\xED\xA0\x80X", "\xED\xA0\x80x"},                 // an encoded surrogate stays
      {"", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(LowerUserName(c.name), c.lowered) << c.name;
}

TEST(LowerUserName, DoesNotDependOnTheProcessLocale) {
  const std::string before = LowerUserName("\xC3\x84LICE\xCE\xA9");
  // A locale whose single-byte tables would mangle UTF-8, when installed.
  const char* previous = setlocale(LC_ALL, nullptr);
  const std::string saved = previous ? previous : "C";
  if (setlocale(LC_ALL, "de_DE.ISO-8859-1") == nullptr) setlocale(LC_ALL, "POSIX");
  EXPECT_EQ(LowerUserName("\xC3\x84LICE\xCE\xA9"), before);
  setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(before, "\xC3\xA4lice\xCF\x89");
}

}  // namespace
}  // namespace Zentrova::Security::detail
