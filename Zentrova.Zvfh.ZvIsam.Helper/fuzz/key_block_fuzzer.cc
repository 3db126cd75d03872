// libFuzzer entry point: arbitrary bytes as a key definition block.
#include <cstddef>
#include <cstdint>

#include "key_block_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Zentrova::Zvfh::ZvIsam::fuzz::CheckKeyBlock({data, size});
  return 0;
}
