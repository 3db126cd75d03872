// One fuzz input through the snapshot readers: the bytes become the item
// area of a Ts file (its first byte says how many snapshot records the
// statistics claim), which is read by every snapshot walker and cursor and,
// when small, rebuilt into a snapshot of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv::trans::fuzzing {

void ReadAsSnapshots(const uint8_t* data, size_t size);

}  // namespace zv::trans::fuzzing
