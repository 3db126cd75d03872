// libFuzzer entry: arbitrary bytes as a Ts file through the public readers.
#include <cstddef>
#include <cstdint>

#include "read_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zv::trans::fuzzing::ReadAsTsFile(data, size);
  return 0;
}
