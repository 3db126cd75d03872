// Reads one value of an argument: an optionally E-prefixed, optionally
// quoted text. Quoted characters that would otherwise mean something (edge
// blanks, '*', '?', emptiness) are protected with control codes so that the
// later passes see them as plain characters.
#pragma once

#include <cstddef>

#include "scanner.h"
#include "text_util.h"

namespace zv::kelq {

struct ValueRead {
  int end = Scanner::kNoToken;  // the character that ended the value
  bool quoted = false;
  bool e_prefix = false;        // only reported when asked for
};

// A value written in quotes (the quotes already removed) that is empty or
// all blanks becomes the single code 7, so that it stays a value; true when
// it did.
bool ProtectEmptyQuoted(WString& value);

// Reads into `value` (at most maximum - 1 characters) up to one of
// `delimiters`. A single '.' stays inside an unquoted value (1.5); two dots
// end it with '.' so that the caller reads a range.
ValueRead ReadValue(Scanner& scanner, WString& value, size_t maximum, const char* delimiters, bool want_e_prefix);

}  // namespace zv::kelq
