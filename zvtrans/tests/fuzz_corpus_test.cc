// The fuzz corpora replayed: every input a fuzzer kept (the seed files and
// whatever it found) goes through that target's input again: the readers'
// corpus through every public reader, the snapshots' through the snapshot
// walkers, cursors and a build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "read_input.h"
#include "snapshot_input.h"

namespace {

struct Corpus {
  const char* name;
  const char* folder;  // inside the fuzz directory
  void (*replay)(const uint8_t* data, size_t size);
};

void PrintTo(const Corpus& corpus, std::ostream* out) { *out << corpus.folder; }

class FuzzCorpus : public ::testing::TestWithParam<Corpus> {};

TEST_P(FuzzCorpus, EveryInputReadsWithoutFault) {
  size_t inputs = 0;
  const std::filesystem::path folder = std::filesystem::path(ZVTRANS_FUZZ_DIR) / GetParam().folder;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    GetParam().replay(bytes.data(), bytes.size());
    ++inputs;
  }
  EXPECT_GE(inputs, 4u);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus,
                         ::testing::Values(Corpus{"Readers", "corpus", zv::trans::fuzzing::ReadAsTsFile},
                                           Corpus{"Snapshots", "corpus-snapshot", zv::trans::fuzzing::ReadAsSnapshots}),
                         [](const ::testing::TestParamInfo<Corpus>& corpus) { return std::string(corpus.param.name); });

}  // namespace
