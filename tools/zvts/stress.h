// zvts stress: a crash-test driver. Rounds of writer and reader processes
// on two Ts files (entirety modes 1 and 3), optionally SIGKILLed at random,
// each round followed by a check of both files through the public readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zvts {

struct StressOptions {
  std::string dir;
  int processes = 4;
  double seconds = 20;
  bool kill = false;
  uint64_t seed = 0;  // 0: from the clock
  uint64_t rounds = 0;  // 0: as many as the time allows
};

// Runs the campaign in options.dir (new or empty) and prints its summary:
// 0 without a fault, 1 on the first fault (its round, file, offset and the
// seed are said) or when DIR cannot be used.
int Stress(const StressOptions& options);

}  // namespace zvts
