// libFuzzer entry: arbitrary bytes as the item area of a Ts file through the
// snapshot walkers, the page cursors and a build.
#include <cstddef>
#include <cstdint>

#include "snapshot_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zv::trans::fuzzing::ReadAsSnapshots(data, size);
  return 0;
}
