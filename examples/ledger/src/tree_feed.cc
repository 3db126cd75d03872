/*
 * Callers gather inserts and deletes into a batch that moves to the hand-off after 4096 changes,
 * and the one worker thread applies the batches to the tree, until Finish pushes the partial
 * batch, joins the worker and only then reports a refused insert.
 */
#include "tree_feed.h"

#include "errors.h"

namespace zvledger {
namespace {

constexpr size_t kBatchChanges = 4096;
constexpr size_t kBatchesAhead = 8;

}  // namespace

// The worker member is declared last, so the tree pointer and the hand-off exist before Work can
// touch them.
TreeFeed::TreeFeed(BTree* tree) : tree_(tree), handoff_(kBatchesAhead), worker_([this] { Work(); }) {}

TreeFeed::~TreeFeed() { Stop(); }

void TreeFeed::Insert(const std::string& key, uint8_t* row) { Add(true, key, row); }

void TreeFeed::Delete(const std::string& key) { Add(false, key, nullptr); }

void TreeFeed::Add(bool insert, const std::string& key, uint8_t* row) {
  filling_.changes.push_back({insert, static_cast<uint32_t>(filling_.keys.size()), row});
  // The extra byte copies the terminating NUL, because Work passes the tree a bare pointer.
  filling_.keys.append(key.c_str(), key.size() + 1);
  if (filling_.changes.size() == kBatchChanges) {
    handoff_.Push(std::move(filling_));
    filling_ = Batch{};
  }
}

void TreeFeed::Work() {
  Batch batch;
  while (handoff_.Pop(batch)) {
    for (Change& change : batch.changes) {
      const char* key = batch.keys.data() + change.keyAt;
      if (!change.insert) DeleteTree(tree_, key);
      else if (InsertTree(tree_, key, &change.row) != 1) refused_ = true;
    }
  }
}

void TreeFeed::Stop() {
  handoff_.Close();
  if (worker_.joinable()) worker_.join();
}

void TreeFeed::Finish() {
  if (!filling_.changes.empty()) handoff_.Push(std::move(filling_));
  filling_ = Batch{};
  Stop();
  if (refused_) throw LedgerError("out of memory for the secondary index");
}

}  // namespace zvledger
