// The fuzz corpus of the security file's codecs, replayed as a test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "security_file_input.h"

namespace Zentrova::Security::Cryptography {
namespace {

TEST(SecurityFileCorpus, EveryInputDecodesOrIsRefusedCleanly) {
  size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SECURITY_FILE_CORPUS_DIR)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    fuzzing::CheckSecurityFileInput(bytes.data(), bytes.size());
    ++inputs;
  }
  EXPECT_GT(inputs, 0u);
}

}  // namespace
}  // namespace Zentrova::Security::Cryptography
