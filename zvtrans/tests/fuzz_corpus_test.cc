// The readers' fuzz corpus replayed: every input the fuzzer kept (the seed
// files and whatever it found) is read again through every public reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "read_input.h"

namespace {

TEST(ReadFuzzCorpus, EveryInputReadsWithoutFault) {
  size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZVTRANS_FUZZ_CORPUS_DIR)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    zv::trans::fuzzing::ReadAsTsFile(bytes.data(), bytes.size());
    ++inputs;
  }
  EXPECT_GE(inputs, 4u);
}

}  // namespace
