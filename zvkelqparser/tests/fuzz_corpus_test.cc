// Replays the fuzz corpus: every input passes the checks the fuzz target
// makes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_input.h"

namespace {

// Hands each regular file directly inside the corpus directory, read as raw bytes, to CheckInput,
// where an empty string means a pass.
TEST(FuzzCorpus, EveryInputPassesTheChecks) {
  size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KELQ_FUZZ_CORPUS_DIR)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string problem =
        zv::kelq::fuzzing::CheckInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(problem, "") << entry.path();
    ++inputs;
  }
  // Without this bound an empty corpus directory would pass with nothing checked.
  EXPECT_GT(inputs, 50u);
}

}  // namespace
