// Block A of a Ts file's schema directory: the schemas given when the file
// was created. Its slot table and names area are read once into the
// handle's header image and kept until close (block A never changes after
// creation).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/ts_handle.h"

namespace zv::trans {

// Reads block A's slot table and names area into the image unless loaded:
// 0, the read's operating-system error, or 171 when the block's areas do
// not lie inside the file.
uint32_t LoadBlockA(TsHandle& handle);

// One schema of block A: its id and name.
struct BlockASchema {
  uint32_t id;
  std::string name;
};
// The used slots of a loaded block A, in slot order; a slot whose name lies
// outside the names area makes the block malformed (171).
uint32_t BlockASchemas(const TsHeaderImage& image, std::vector<BlockASchema>* out);

}  // namespace zv::trans
