// Reading statement chains from outside the parser: a readable text dump,
// a JSON dump of every field of every record, and a structural check of
// the invariants every chain the parser returns keeps. Used by the kelq
// tool, the tests and the fuzz target; it reads only the public records.
#pragma once

#include <cstdint>
#include <string>

#include "zvkelqparser.h"

namespace zv::kelq::inspect {

// One line per record, indented by nesting; strings quoted, bytes outside
// printable ASCII written as \xHH.
std::string DumpText(const KelqStatement* chain);

// A JSON array of statements with every field (key ranges included).
std::string DumpJson(const KelqStatement* chain);

// Checks a chain parsed over a catalogue of `column_count` columns: string
// lengths equal their strlen, segments lie inside their patterns, every
// condition's last conjunction is 255, the range orders are sorted
// permutations, one range summary per column that points back to its
// condition, tokens form a valid postfix expression, the first-aggregate
// fields repeat the first aggregate, keys on numeric columns are size + scale
// digits (values 3 and 4 that wide). Returns an empty string when all hold,
// otherwise what broke.
std::string Validate(const KelqStatement* chain, uint16_t column_count);

}  // namespace zv::kelq::inspect
