// Work handed from one thread to another in whole batches, so that the two
// meet once per batch and not once per row: a bounded queue, the producer
// waiting while it is full, the consumer while it is empty.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace zvledger {

template <typename Batch>
class Handoff {
 public:
  explicit Handoff(size_t ahead) : ahead_(ahead) {}

  void Push(Batch batch) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < ahead_ || closed_; });
    queue_.push_back(std::move(batch));
    changed_.notify_all();
  }

  // No batch follows; Pop then drains what is queued.
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  // False once the queue is closed and empty.
  bool Pop(Batch& batch) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return false;
    batch = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    return true;
  }

 private:
  const size_t ahead_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> queue_;  // guarded by mutex_
  bool closed_ = false;      // guarded by mutex_
};

}  // namespace zvledger
