// Every input of the key block fuzz corpus, replayed through the fuzz
// target's own check (which aborts on a finding).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "key_block_input.h"

namespace {

TEST(KeyBlockCorpus, EveryInputIsHandled) {
  size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KEY_BLOCK_CORPUS_DIR)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    Zentrova::Zvfh::ZvIsam::fuzz::CheckKeyBlock(bytes);
    ++inputs;
  }
  EXPECT_GT(inputs, 10u);
}

}  // namespace
