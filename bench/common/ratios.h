// Runs the registered benchmarks and then prints, for each pair of a
// measurement of ours and its peer, the time ratio ours / peer next to the
// target it must meet. Every benchmark program's main() calls this.
#pragma once

#include <string>
#include <vector>

namespace zv::bench {

struct RatioTarget {
  std::string label;     // what is compared, as printed
  std::string ours;      // full benchmark run name, as Google Benchmark reports it
  std::string peer;      // full run name of the peer measurement
  double max_ratio = 0;  // target: ours / peer time must not exceed this (0 = report only)
};

// Runs every registered benchmark (honouring the usual --benchmark_* flags),
// then prints the ratio table. Returns 0; a missed target is reported, not fatal.
int RunWithRatios(int argc, char** argv, const std::vector<RatioTarget>& targets);

// Extra lines printed under the ratio table (contended figures, system calls
// per item and the like).
void AddNote(const std::string& line);

}  // namespace zv::bench
