// The object's reader/writer lock: one spin word guarding a reader count and a
// writer flag. It yields and then sleeps instead of blocking, which suits the
// short operations of the tree. Readers are preferred: a reader waits only for
// a writer inside, never for one that is waiting.
#include "zbtree_body.h"
#include "zv/platform/sync.h"

namespace {

using zv::platform::SleepMs;

constexpr uint64_t kSpinYields = 1000001;   // failed exchanges answered by a yield
constexpr uint64_t kReaderYields = 10000;   // reader rounds before sleeping 1 ms
constexpr uint64_t kWriterYields = 1000000; // writer rounds before sleeping 1 ms

void AcquireSpin(std::atomic<int32_t>& word) {
  uint64_t failures = 0;
  while (word.exchange(1, std::memory_order_acquire) != 0) {
    SleepMs(++failures <= kSpinYields ? 0 : 1);
  }
}

void ReleaseSpin(std::atomic<int32_t>& word) { word.store(0, std::memory_order_release); }

}  // namespace

void zBtree::ReadLock() const {
  zBtreeBody& body = *body_;
  AcquireSpin(body.spinWord);
  for (uint64_t round = 1; body.writerFlag == 1; ++round) {
    ReleaseSpin(body.spinWord);
    SleepMs(round <= kReaderYields ? 0 : 1);
    AcquireSpin(body.spinWord);
  }
  ++body.readerCount;
  ReleaseSpin(body.spinWord);
}

void zBtree::ReadUnLock() const {
  zBtreeBody& body = *body_;
  AcquireSpin(body.spinWord);
  --body.readerCount;
  ReleaseSpin(body.spinWord);
}

void zBtree::WriteLock() const {
  zBtreeBody& body = *body_;
  AcquireSpin(body.spinWord);
  for (uint64_t round = 1; body.writerFlag == 1 || body.readerCount != 0; ++round) {
    ReleaseSpin(body.spinWord);
    SleepMs(round <= kWriterYields ? 0 : 1);
    AcquireSpin(body.spinWord);
  }
  body.writerFlag = 1;
  ReleaseSpin(body.spinWord);
}

void zBtree::WriteUnLock() const {
  zBtreeBody& body = *body_;
  AcquireSpin(body.spinWord);
  body.writerFlag = 0;
  ReleaseSpin(body.spinWord);
}
