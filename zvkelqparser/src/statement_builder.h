// Turns working statements into the caller's statement records (runtime
// heap, see zvkelqparser.h), one at a time, computing for every catalogue
// column the key ranges its condition allows; and frees such a chain.
#pragma once

#include <cstdint>

#include "working_records.h"
#include "zvkelqparser.h"

namespace zv::kelq {

// The caller's chain built one statement at a time, so that a working
// statement can be dropped as soon as it is copied. What was not released
// is freed with the builder.
class OutputChain {
 public:
  explicit OutputChain(uint16_t column_count) : column_count_(column_count) {}
  ~OutputChain();
  OutputChain(const OutputChain&) = delete;
  OutputChain& operator=(const OutputChain&) = delete;

  // Copies one working statement to the end of the chain. False, with the
  // chain as it was, when memory runs out, ANDed values cannot both hold,
  // a comparison kind is above 6, or values are on a column type without
  // keys.
  bool Append(const WorkingStatement& working);
  // The head of the chain (null when nothing was appended), now the caller's.
  KelqStatement* Release();

 private:
  uint16_t column_count_;
  KelqStatement* head_ = nullptr;
  KelqStatement** tail_ = &head_;
};

void FreeStatementChain(KelqStatement* head);

}  // namespace zv::kelq
