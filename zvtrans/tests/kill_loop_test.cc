// Four writer processes on one log, SIGKILLed at random moments and
// replaced, round after round. After each round and the next writer's
// append, the statistics agree exactly with the records and every row a
// writer saw acknowledged is in the file exactly once.
//
// The suite runs a few rounds; ZV_LONG_TESTS=1 runs hundreds (see README).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/row_writer.h"
#include "support/ts_fixture.h"
#include "support/ts_records.h"

namespace zv::trans {
namespace {

using testing::RowWriter;
using testing::TempDir;

// Each round starts four writers, then kills and replaces four, so it uses eight ids and counts
// eight kills, while four processes run at a time.
constexpr int kWriters = 4;
// CheckRound rereads the whole file after every round, so a fresh file every 25 rounds bounds that
// work: 12 rounds use one file, 400 use 16.
constexpr int kRoundsPerFile = 25;
// Must stay clear of the ordinary ids, which count up from 0; 400 rounds of eight writers reach
// only 3199.
constexpr uint32_t kNextWriter = 0xFFFF;

int Rounds() {
  const char* value = std::getenv("ZV_LONG_TESTS");
  return value != nullptr && std::string(value) == "1" ? 400 : 12;
}

// A writer that appends rows until it is killed, acknowledging each row the
// library reported written in a file of its own.
int WriteUntilKilled(const std::string& dir, const std::string& path, bool withCache, uint32_t writer) {
  RowWriter w(dir, path, withCache, withCache ? 3 : 1);
  // Any return ends the child by itself, which RunKillLoop reports as a failure; the differing
  // codes tell the causes apart.
  if (!w.ok()) return 2;
  const std::string acks = dir + "/acks." + std::to_string(writer);
  const int fd = ::open(acks.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 3;
  for (uint32_t sequence = 0;; ++sequence) {
    // The row goes first and its acknowledgement second. A kill between the two leaves an
    // unacknowledged row, which CheckRound accepts; the other order could acknowledge a row that
    // was never written.
    if (w.Write(writer, sequence) != 0) return 4;
    if (::write(fd, &sequence, sizeof sequence) != sizeof sequence) return 5;
  }
}

struct Figures {
  int rounds = 0;
  int kills = 0;
  int repaired = 0;  // rounds whose statistics the next writer had to mend
  uint64_t acknowledged = 0;
  uint64_t records = 0;
};

// Checks the file after a round: "" or what is wrong.
std::string CheckRound(const std::string& dir, const std::string& path, bool withCache,
                       const std::vector<uint32_t>& writers, Figures* figures) {
  if (std::string wrong = testing::StatisticsDisagreement(path); !wrong.empty()) return wrong;
  std::vector<testing::FileRecord> records;
  if (!testing::WalkRecords(testing::ReadFileBytes(path), &records)) return "the records cannot be walked";
  // The row data follows 18 or 10 leading bytes and is 24 bytes long, so a whole payload is 42
  // bytes with the cache and 34 without. The size check must come before the copy and the
  // fixed-position reads.
  const size_t dataAt = withCache ? 18 : 10;
  std::set<std::pair<uint32_t, uint32_t>> rows;
  for (const testing::FileRecord& r : records) {
    if (r.payload.size() != dataAt + 24) return "a record of the wrong size at " + std::to_string(r.offset);
    const std::vector<uint8_t> data(r.payload.begin() + static_cast<long>(dataAt), r.payload.end());
    const uint32_t writer = GetU32(&data[0]);
    const uint32_t sequence = GetU32(&data[4]);
    // The row's first eight bytes say which row it claims to be; the expected bytes are rebuilt
    // from them and compared whole.
    if (data != testing::RowData(writer, sequence)) return "a damaged row at " + std::to_string(r.offset);
    if (!rows.insert({writer, sequence}).second) return "a row written twice at " + std::to_string(r.offset);
  }
  for (const uint32_t writer : writers) {
    const std::vector<uint8_t> acks = testing::ReadFileBytes(dir + "/acks." + std::to_string(writer));
    // Steps through whole four-byte sequence numbers and ignores a shorter tail: 10 bytes give the
    // entries at 0 and 4.
    for (size_t at = 0; at + 4 <= acks.size(); at += 4) {
      ++figures->acknowledged;
      if (rows.count({writer, GetU32(&acks[at])}) == 0) {
        return "acknowledged row " + std::to_string(writer) + "/" + std::to_string(GetU32(&acks[at])) + " missing";
      }
    }
  }
  // Assigned, not added, because the walk covers the file from its start and already includes the
  // records of earlier rounds.
  figures->records = records.size();
  return "";
}

std::string RunKillLoop(bool withCache, int rounds, Figures* figures) {
  TempDir dir;
  // A fixed seed per mode repeats the same pauses and choices of victim, though the scheduling of
  // the processes still varies.
  std::mt19937 random(static_cast<uint32_t>(withCache ? 11 : 12));
  std::uniform_int_distribution<int> pause(200, 4000);  // microseconds
  std::string path;
  uint32_t nextWriter = 0;
  uint64_t recordsBefore = 0;
  for (int round = 0; round < rounds; ++round) {
    if (round % kRoundsPerFile == 0) {
      // Banks the finished file's count before the reset. Files ending with 500 and 300 records
      // give 500 here and 800 after the final addition.
      recordsBefore += figures->records;
      figures->records = 0;
      path = dir.Path("shared" + std::to_string(round) + ".log");
      testing::CreateTsFile(path, withCache ? 3 : 1);
    }
    std::vector<uint32_t> writers;
    std::vector<pid_t> running;
    // Ids are never reused, so each acknowledgement file has one writer. `writers` keeps all eight
    // ids of the round for CheckRound, while `running` holds only the live processes.
    const auto start = [&] {
      const uint32_t writer = nextWriter++;
      writers.push_back(writer);
      running.push_back(testing::StartChild([&] { return WriteUntilKilled(dir.path(), path, withCache, writer); }));
    };
    for (int i = 0; i < kWriters; ++i) start();
    // Kill one writer at a time and replace it, then all of them.
    for (int k = 0; k < kWriters; ++k) {
      std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
      const size_t victim = static_cast<size_t>(random()) % running.size();
      kill(running[victim], SIGKILL);
      // Waiting reaps the victim and shows what ended it: a writer that had already returned an
      // error reports an exit status instead of SIGKILL.
      if (!testing::KilledBySigkill(testing::WaitStatus(running[victim]))) return "a writer ended on its own";
      ++figures->kills;
      running.erase(running.begin() + static_cast<long>(victim));
      start();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    // All are signalled before any is waited for, so the others do not go on writing during a
    // wait.
    for (const pid_t pid : running) kill(pid, SIGKILL);
    for (const pid_t pid : running) {
      if (!testing::KilledBySigkill(testing::WaitStatus(pid))) return "a writer ended on its own";
      ++figures->kills;
    }
    // Taken while no writer is alive and before the next one opens the file. Only here is a
    // disagreement counted rather than treated as a failure.
    if (!testing::StatisticsDisagreement(path).empty()) ++figures->repaired;
    // The next writer to take the lock.
    const pid_t next = testing::StartChild([&] {
      RowWriter w(dir.path(), path, withCache, withCache ? 3 : 1);
      return w.ok() && w.Write(kNextWriter, static_cast<uint32_t>(round)) == 0 && w.Close() == 0 ? 0 : 2;
    });
    if (!testing::ExitedWith0(testing::WaitStatus(next))) return "the next writer failed";
    if (std::string wrong = CheckRound(dir.path(), path, withCache, writers, figures); !wrong.empty()) {
      return "round " + std::to_string(round) + ": " + wrong;
    }
    ++figures->rounds;
  }
  figures->records += recordsBefore;
  return "";
}

class KillLoop : public ::testing::TestWithParam<bool> {};

TEST_P(KillLoop, CountsAndRowsAgreeWithTheRecordsAfterEveryRound) {
  Figures figures;
  const std::string wrong = RunKillLoop(GetParam(), Rounds(), &figures);
  // EXPECT lets the test go on, so the figures are printed after a failed run too.
  EXPECT_EQ(wrong, "");
  std::printf("kill loop (%s): %d rounds (%d left for the next writer to mend), %d writers killed, "
              "%llu rows acknowledged, %llu records\n",
              GetParam() ? "with cache" : "without cache", figures.rounds, figures.repaired, figures.kills,
              static_cast<unsigned long long>(figures.acknowledged), static_cast<unsigned long long>(figures.records));
}

INSTANTIATE_TEST_SUITE_P(TransactionCache, KillLoop, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? std::string("WithCache") : std::string("WithoutCache");
                         });

}  // namespace
}  // namespace zv::trans
