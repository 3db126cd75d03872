// Kelq queries over the ledger, on the road of one query: the column
// catalogue comes from the row schema, the parser turns the text into
// statement records, and this evaluator reads them: key ranges on the id or
// customer column pick rows through an index (or every row is read), every
// condition is then checked against the row, and the aggregates are
// computed over what is left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "aggregates.h"
#include "indexes.h"
#include "row.h"
#include "zvkelqparser.h"

namespace zvledger {

struct QueryResult {
  std::vector<const uint8_t*> rows;          // the rows the statement selected, in id order
  std::vector<AggregateResult> aggregates;   // empty when the query asked for rows only
  std::string access;                        // how the rows were found: an index range or a full scan
};

class QueryEngine {
 public:
  // The encrypted note is a hidden column unless the reader may see it: a
  // condition on it then names no column and the query does not parse.
  QueryEngine(const RowCodec& codec, bool noteVisible);
  ~QueryEngine();
  QueryEngine(const QueryEngine&) = delete;
  QueryEngine& operator=(const QueryEngine&) = delete;

  // LedgerError when the text does not parse or asks for what the ledger
  // does not evaluate. noteCipher decrypts notes for conditions on them.
  QueryResult Run(const std::string& text, const OrderIndexes& indexes, DataEncryptor* noteCipher) const;

 private:
  const RowCodec& codec_;
  KelqParserHandle* handle_ = nullptr;
};

}  // namespace zvledger
