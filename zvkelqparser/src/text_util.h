// Small text helpers shared by every pass of the parser: blanks, trimming,
// the control codes that protect quoted characters, and the two decoding
// modes that turn those codes back.
#pragma once

#include <memory_resource>
#include <string>
#include <string_view>

namespace zv::kelq {

using WString = std::pmr::string;

// Control codes. Bytes 1 to 7 never come from the caller's text (queries
// holding them are refused); inside a statement they stand for protected
// characters.
inline constexpr char kEscapedQuote = 1;    // \'
inline constexpr char kEscapedAt = 2;       // \@
inline constexpr char kEscapedHash = 3;     // \#
inline constexpr char kQuotedEdgeBlank = 4; // a blank at the start or end of a quoted value
inline constexpr char kQuotedStar = 5;      // '*' inside a quoted value
inline constexpr char kQuotedQuestion = 6;  // '?' inside a quoted value
inline constexpr char kQuotedEmpty = 7;     // a quoted value that is empty or all blanks

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsBlankOrLineEnd(char c) { return IsBlank(c) || c == '\r' || c == '\n'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsControlCode(char c) { return c >= 1 && c <= 7; }

// Removes leading and trailing blanks (space and tab).
void TrimBlanks(WString& text);
std::string_view TrimmedView(std::string_view text);
// As TrimBlanks, with carriage returns and line feeds counted as blanks.
std::string_view TrimmedViewWithLineEnds(std::string_view text);

bool IsAllBlank(std::string_view text);
inline bool Contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }
inline bool ContainsAnyOf(std::string_view text, std::string_view set) {
  return text.find_first_of(set) != std::string_view::npos;
}

// Decoding modes of the control codes: mode 0 restores the escaped quote, at
// sign and number sign; mode 2 also restores the quoted blanks, stars and
// question marks, and turns a value that begins with code 7 into one blank.
enum class DecodeMode { kEscapes = 0, kAll = 2 };
void Decode(WString& value, DecodeMode mode);

// The leading decimal number of a text as atoi reads it (blanks, a sign,
// digits); saturates instead of overflowing.
long LeadingNumber(std::string_view text);

// Parses a text made only of decimal digits (at least one) into value;
// false when it holds anything else or exceeds `limit`.
bool ParseDigits(std::string_view text, long limit, long& value);

}  // namespace zv::kelq
