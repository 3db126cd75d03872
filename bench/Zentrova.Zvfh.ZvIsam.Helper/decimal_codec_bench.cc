// The decimal column codec against the standard library's integer text
// conversions: DecimalHelper Write + Read of 18-digit values in an 18-digit
// column, beside std::to_chars + std::from_chars of the same 64-bit integers.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <vector>

#include "Zentrova/Zvfh/ZvIsam/Helper/DecimalHelper.h"
#include "ratios.h"

namespace {

using Zentrova::Zvfh::ZvIsam::Helper::DecimalHelper;
using zv::managed::Decimal;

constexpr int kDigits = 18;

// Both benchmarks call this ahead of their timed loops, so the one-time construction of the static
// vector is never measured. The fixed seed gives both sides the same 1024 values in the same
// order.
const std::vector<int64_t>& Values() {
  static const std::vector<int64_t> values = [] {
    std::mt19937_64 random(18);
    std::uniform_int_distribution<int64_t> eighteen_digits(100'000'000'000'000'000, 999'999'999'999'999'999);
    std::vector<int64_t> out(1024);
    // Each magnitude has exactly 18 digits, so it fills the column with no leading zeros; the
    // first draw picks the sign.
    for (int64_t& v : out) v = random() % 2 ? eighteen_digits(random) : -eighteen_digits(random);
    return out;
  }();
  return values;
}

void BM_DecimalHelperWriteRead(benchmark::State& state) {
  const std::vector<int64_t>& values = Values();
  std::vector<uint8_t> row(kDigits);
  Decimal back;
  for (auto _ : state) {
    for (int64_t v : values) {
      DecimalHelper::Write(Decimal(v), row, 0, kDigits, 0);
      // Reads back the bytes just written, so offset, digits and scale must match those of the
      // Write.
      DecimalHelper::Read(back, row, 0, kDigits, 0);
      benchmark::DoNotOptimize(back);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}
BENCHMARK(BM_DecimalHelperWriteRead);

void BM_ToCharsFromChars(benchmark::State& state) {
  const std::vector<int64_t>& values = Values();
  // An 18-digit value with its sign takes 19 characters. to_chars adds no terminator, so
  // from_chars takes its end from written.ptr.
  char text[24];
  int64_t back = 0;
  for (auto _ : state) {
    for (int64_t v : values) {
      const std::to_chars_result written = std::to_chars(text, text + sizeof text, v);
      std::from_chars(text, written.ptr, back);
      benchmark::DoNotOptimize(back);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}
BENCHMARK(BM_ToCharsFromChars);

}  // namespace

int main(int argc, char** argv) {
  // The 4.0 lets the decimal round trip take up to four times the peer's time: 40 ns against 10 ns
  // still meets it.
  return zv::bench::RunWithRatios(argc, argv,
                                  {{"decimal Write+Read vs to_chars+from_chars", "BM_DecimalHelperWriteRead",
                                    "BM_ToCharsFromChars", 4.0}});
}
