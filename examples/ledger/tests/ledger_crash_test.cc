// Four zvledger processes add orders to one ledger at once and one of them
// is SIGKILLed at a random moment. Afterwards a new process must find every
// order any writer acknowledged (printed), once and with the values it
// printed, and its indexes must agree with a full scan of the log; a
// compaction between rounds sends the next restart through a snapshot.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include "ledger_fixture.h"

namespace zvledger::testing {
namespace {

using nlohmann::json;

constexpr int kWriters = 4;
constexpr int kOrdersPerWriter = 2500;
constexpr int kRounds = 3;

size_t Lines(const std::string& output) { return static_cast<size_t>(std::count(output.begin(), output.end(), '\n')); }

// The orders a writer acknowledged: its complete lines (a line cut by the
// kill acknowledges nothing).
std::vector<json> Acknowledged(const std::string& output) {
  std::vector<json> orders;
  std::istringstream in(output.substr(0, output.rfind('\n') + 1));
  for (std::string line; std::getline(in, line);) orders.push_back(json::parse(line));
  return orders;
}

void ExpectLedgerHolds(const LedgerFixture& ledger, const std::map<int64_t, json>& acknowledged, int killedWriters) {
  const json answer = ledger.Query("auditor", "id(1..)");
  ASSERT_TRUE(answer.contains("rows"));
  std::map<int64_t, json> present;
  for (const json& row : answer["rows"]) {
    EXPECT_TRUE(present.emplace(row["id"].get<int64_t>(), row).second) << "order " << row["id"] << " twice";
  }
  size_t missing = 0, different = 0;
  for (const auto& [id, order] : acknowledged) {
    const auto found = present.find(id);
    if (found == present.end()) ++missing;
    else if (found->second != order) ++different;
  }
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(different, 0u);
  // A killed writer may have appended one order it did not live to print.
  EXPECT_GE(present.size(), acknowledged.size());
  EXPECT_LE(present.size(), acknowledged.size() + static_cast<size_t>(killedWriters));

  const ProgramRun stats = ledger.Run("auditor", "stats", {"--json"});
  ASSERT_EQ(stats.status, 0) << stats.output;
  const json facts = json::parse(stats.output);
  EXPECT_TRUE(facts["indexes_agree"].get<bool>()) << facts["difference"];
  EXPECT_EQ(facts["duplicate_inserts"], 0);
  EXPECT_EQ(facts["orders"], present.size());
}

TEST(LedgerCrash, FourWritersOneKilledKeepEveryAcknowledgedOrder) {
  const LedgerFixture ledger({{"clerk", "grade4"}, {"auditor", "grade3"}});
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::map<int64_t, json> acknowledged;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> errorFiles;
    for (int w = 0; w < kWriters; ++w) {
      commands.push_back(ledger.Command("clerk", "add",
                                        {"--generate", std::to_string(kOrdersPerWriter), "--seed",
                                         std::to_string(random()), "--json"}));
      errorFiles.push_back(ledger.Root() + "/writer" + std::to_string(w) + ".err");
    }
    const size_t victim = random() % kWriters;
    const size_t killAfter = random() % kOrdersPerWriter;
    bool killed = false;
    const std::vector<ProgramRun> runs =
        RunTogether(LedgerProgram(), commands, errorFiles, [&](size_t w, const std::string& output, RunningProgram& writer) {
          if (w == victim && !killed && Lines(output) >= killAfter) {
            writer.Kill();
            killed = true;
          }
        });
    for (size_t w = 0; w < runs.size(); ++w) {
      const std::vector<json> orders = Acknowledged(runs[w].output);
      if (w != victim) {
        EXPECT_EQ(runs[w].status, 0) << runs[w].output.substr(0, 200);
        EXPECT_EQ(orders.size(), static_cast<size_t>(kOrdersPerWriter));
      } else {
        EXPECT_EQ(runs[w].status, 128 + SIGKILL);  // it had orders left to add
      }
      for (const json& order : orders)
        EXPECT_TRUE(acknowledged.emplace(order["id"].get<int64_t>(), order).second) << "id " << order["id"] << " twice";
    }
    ExpectLedgerHolds(ledger, acknowledged, round);
    if (round == 1) {
      const ProgramRun compacted = ledger.Run("clerk", "compact");
      ASSERT_EQ(compacted.status, 0) << compacted.output;
      ExpectLedgerHolds(ledger, acknowledged, round);
    }
  }
}

}  // namespace
}  // namespace zvledger::testing
