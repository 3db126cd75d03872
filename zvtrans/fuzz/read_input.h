// One fuzz input through the readers: the bytes become a Ts file, which is
// opened and read by every public reader (header, header stream, schema
// chain, counts, steps both ways, pages, look-ups, item decoding).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv::trans::fuzzing {

void ReadAsTsFile(const uint8_t* data, size_t size);

}  // namespace zv::trans::fuzzing
