// A Ts file's schemas through the public schema readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zvtrans.h"

namespace zvts {

struct SchemaEntry {
  uint32_t id;
  std::string name;
  uint32_t definitionLength = 0;
};

// The schemas of block A (later = false) or of every later block, with
// their definitions read (so that the whole chain is checked): 0, or the
// reader's result (171 for a damaged chain).
uint32_t ReadSchemas(TsHandle* handle, bool later, std::vector<SchemaEntry>* out);

}  // namespace zvts
