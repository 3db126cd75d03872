// libFuzzer entry: every input is a query text over the mixed catalogue.
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = zv::kelq::fuzzing::CheckInput(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "kelq fuzz: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
