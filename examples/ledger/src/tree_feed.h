// Changes of one zvdstree tree applied in order by a thread of its own:
// while a rebuild fills the primary index, the secondary index fills beside
// it instead of after each row. The tree belongs to the feed's thread until
// Finish returns; the rows the changes point at are only stored there,
// never read.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "handoff.h"
#include "zvdstree.h"

namespace zvledger {

class TreeFeed {
 public:
  explicit TreeFeed(BTree* tree);
  // Applies what was handed over and stops the thread; the changes of a
  // batch still being gathered are dropped.
  ~TreeFeed();
  TreeFeed(const TreeFeed&) = delete;
  TreeFeed& operator=(const TreeFeed&) = delete;

  void Insert(const std::string& key, uint8_t* row);
  void Delete(const std::string& key);
  // Waits until every change is applied; LedgerError when the tree refused
  // an insert (a full pool).
  void Finish();

 private:
  struct Change {
    bool insert;
    uint32_t keyAt;  // in the batch's keys, NUL-terminated
    uint8_t* row;
  };
  struct Batch {
    std::string keys;
    std::vector<Change> changes;
  };

  void Add(bool insert, const std::string& key, uint8_t* row);
  void Work();
  void Stop();

  BTree* tree_;
  Batch filling_;
  Handoff<Batch> handoff_;
  std::atomic<bool> refused_{false};
  std::thread worker_;
};

}  // namespace zvledger
