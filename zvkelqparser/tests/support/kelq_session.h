// A parser handle over a catalogue written as column texts, for tests that
// parse whole queries through the exported interface.
#pragma once

#include <string>
#include <string_view>

#include "column_text.h"
#include "statement_inspect.h"
#include "zvkelqparser.h"

namespace zv::kelq::testing {

class KelqSession {
 public:
  explicit KelqSession(std::string_view texts);
  ~KelqSession();
  KelqSession(const KelqSession&) = delete;
  KelqSession& operator=(const KelqSession&) = delete;

  KelqParserHandle* handle() const { return handle_; }
  uint16_t column_count() const { return column_count_; }

  // The statement chain of `query` (null when the parse fails); the caller
  // frees it with FreeKelqStatement.
  KelqStatement* Parse(const char* query) const;
  // "parse failed", or the text dump of the chain; a chain that breaks an
  // invariant of the records adds a line "INVALID: ...".
  std::string Dump(const char* query) const;

 private:
  KelqParserHandle* handle_;
  uint16_t column_count_ = 0;
};

// A chain freed at the end of a scope.
class ParsedChain {
 public:
  explicit ParsedChain(KelqStatement* head) : head_(head) {}
  ~ParsedChain() { FreeKelqStatement(&head_); }
  ParsedChain(const ParsedChain&) = delete;
  ParsedChain& operator=(const ParsedChain&) = delete;
  KelqStatement* get() const { return head_; }
  KelqStatement* operator->() const { return head_; }
  explicit operator bool() const { return head_ != nullptr; }

 private:
  KelqStatement* head_;
};

}  // namespace zv::kelq::testing
