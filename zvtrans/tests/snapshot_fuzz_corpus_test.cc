// The snapshot fuzz corpus replayed: every input the fuzzer kept goes
// through the snapshot walkers, cursors and a build again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "snapshot_input.h"

namespace {

TEST(SnapshotFuzzCorpus, EveryInputReadsWithoutFault) {
  size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZVTRANS_SNAPSHOT_CORPUS_DIR)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    zv::trans::fuzzing::ReadAsSnapshots(bytes.data(), bytes.size());
    ++inputs;
  }
  EXPECT_GE(inputs, 4u);
}

}  // namespace
