// The token scanner the grammar reads a statement text with. It borrows the
// text; position `size()` is the terminator, which every token read can stop
// at.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text_util.h"

namespace zv::kelq {

class Scanner {
 public:
  // No more text, or a token longer than its maximum.
  static constexpr int kNoToken = -1;

  Scanner(std::string_view text, std::string_view default_delimiters, bool keep_blanks)
      : text_(text), default_delimiters_(default_delimiters), keep_blanks_(keep_blanks) {}

  // Reads one token into `out`, up to one of `delimiters` (the default set
  // when null) or the end of the text. Returns the delimiter that ended it, 0
  // for the end of the text, or kNoToken when the position is beyond the end
  // or `maximum` characters were looked at before a delimiter; then neither
  // the position nor `out` change. Blanks are dropped unless kept.
  int NextToken(WString& out, size_t maximum, const char* delimiters = nullptr);

  // The next character that is not a blank, without moving; -1 at the end.
  int PeekNonBlank() const;
  // Skips blanks and consumes the next character; -1 at the end.
  int TakeNonBlank();
  // Moves back to where the last token started, once; nothing when that was
  // position 0.
  void Unget();
  // Moves by n (may be negative); false when that would pass the end.
  bool Advance(std::ptrdiff_t n);
  // False when p lies beyond the terminator.
  bool SetPosition(size_t p);
  size_t Position() const { return position_; }
  size_t Length() const { return text_.size(); }

 private:
  bool IsDelimiter(char c, std::string_view set) const { return c != 0 && set.find(c) != std::string_view::npos; }

  std::string_view text_;
  std::string default_delimiters_;
  bool keep_blanks_;
  size_t position_ = 0;
  size_t previous_ = 0;
};

}  // namespace zv::kelq
