#include "ratios.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace zv::bench {
namespace {

std::vector<std::string>& Notes() {
  static std::vector<std::string> notes;
  return notes;
}

// Passes everything to the console reporter and remembers each run's time
// per iteration, in nanoseconds. A measurement repeated (Repetitions) is
// remembered by the median of its repetitions, under its run name.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const double per_iteration = run.GetAdjustedRealTime() * UnitToNanos(run.time_unit);
      if (run.run_type == Run::RT_Iteration && medians_.count(run.benchmark_name()) == 0) {
        times_[run.benchmark_name()] = per_iteration;
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times_[run.run_name.str()] = per_iteration;
        medians_.insert(run.run_name.str());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  const std::map<std::string, double>& times() const { return times_; }

 private:
  static double UnitToNanos(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      default: return 1;
    }
  }
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

}  // namespace

void AddNote(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  Notes().push_back(line);
}

int RunWithRatios(int argc, char** argv, const std::vector<RatioTarget>& targets) {
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  if (!targets.empty()) {
    std::printf("\n%-48s %12s %12s %8s %8s\n", "ratio (time ours / time peer)", "ours ns", "peer ns", "ratio",
                "target");
  } else {
    std::printf("\n");
  }
  for (const RatioTarget& target : targets) {
    auto ours = reporter.times().find(target.ours);
    auto peer = reporter.times().find(target.peer);
    // A name can be absent because a filter excluded it or its run failed; the last test keeps the
    // division below from a zero divisor.
    if (ours == reporter.times().end() || peer == reporter.times().end() || peer->second <= 0) {
      std::printf("%-48s %12s\n", target.label.c_str(), "not run");
      continue;
    }
    const double ratio = ours->second / peer->second;
    char goal[32] = "-";
    if (target.max_ratio > 0) std::snprintf(goal, sizeof goal, "<= %.2f", target.max_ratio);
    // The unrounded ratio is compared: 1.3004 against 1.30 prints as 1.300 yet is missed, while
    // exact equality is met.
    const char* verdict = target.max_ratio <= 0 ? "" : ratio <= target.max_ratio ? "  met" : "  MISSED";
    std::printf("%-48s %12.1f %12.1f %8.3f %8s%s\n", target.label.c_str(), ours->second, peer->second, ratio, goal,
                verdict);
  }
  for (const std::string& note : Notes()) std::printf("%s\n", note.c_str());
  return 0;
}

}  // namespace zv::bench
