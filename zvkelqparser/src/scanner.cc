/*
 * Cuts a borrowed text into tokens at delimiter characters and lets the grammar look ahead, step
 * back or jump. The methods share position_: a token read puts it just behind the delimiter, so
 * after the last token it is size() + 1 and the next read gives kNoToken. previous_ holds one step
 * of undo, which TakeNonBlank and SetPosition do not update.
 */
#include "scanner.h"

namespace zv::kelq {

int Scanner::NextToken(WString& out, size_t maximum, const char* delimiters) {
  if (position_ > text_.size()) return kNoToken;
  const std::string_view set = delimiters != nullptr ? std::string_view(delimiters) : default_delimiters_;
  size_t stop = position_;
  for (size_t looked = 0;; ++looked, ++stop) {
    // Tested before the delimiter, so a maximum of 3 accepts "ab(" but refuses "abc(".
    if (looked == maximum) return kNoToken;
    if (stop == text_.size() || IsDelimiter(text_[stop], set)) break;
  }
  const std::string_view token = text_.substr(position_, stop - position_);
  if (keep_blanks_) {
    out.assign(token);
  } else {
    out.clear();
    for (char c : token) {
      if (!IsBlank(c)) out.push_back(c);
    }
  }
  const int ended_by = stop == text_.size() ? 0 : static_cast<unsigned char>(text_[stop]);
  previous_ = position_;
  position_ = stop + 1;
  return ended_by;
}

int Scanner::PeekNonBlank() const {
  size_t i = position_;
  while (i < text_.size() && IsBlank(text_[i])) ++i;
  return i < text_.size() ? static_cast<unsigned char>(text_[i]) : -1;
}

int Scanner::TakeNonBlank() {
  size_t i = position_;
  while (i < text_.size() && IsBlank(text_[i])) ++i;
  if (i >= text_.size()) return -1;
  position_ = i + 1;
  return static_cast<unsigned char>(text_[i]);
}

void Scanner::Unget() {
  if (previous_ == 0) return;
  position_ = previous_;
  previous_ = 0;
}

bool Scanner::Advance(std::ptrdiff_t n) {
  // Signed, so that a step before the start gives a negative target instead of wrapping.
  const auto target = static_cast<std::ptrdiff_t>(position_) + n;
  if (target < 0 || target > static_cast<std::ptrdiff_t>(text_.size())) return false;
  previous_ = position_;
  position_ = static_cast<size_t>(target);
  return true;
}

bool Scanner::SetPosition(size_t p) {
  if (p > text_.size()) return false;
  position_ = p;
  return true;
}

}  // namespace zv::kelq
