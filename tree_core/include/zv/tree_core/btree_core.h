// The node algorithms of the text-keyed B-trees: position search, locate,
// insertion with splits, deletion with repair, first/last, strict successor and
// predecessor, and cursor steps.
//
// Both trees of the system (the pool-backed tree of zvdstree and the zBtree
// class) compile this one header-only target (zv_tree_core); neither links
// against the other. A tree is described by its node type and a memory policy:
//
//   Node: uint32_t count; char* keys[20]; D data[20]; Node* parent;
//         Node* children[21]  (D a pointer type; key and data at position i,
//         1-based as the trees describe them, are keys[i-1] and data[i-1];
//         children[i] holds the keys between positions i and i+1)
//
//   Memory:
//     Node* NewNode();                      zero-filled, ready to use; null when out of memory
//     char* NewKey(const char* key);        a block holding a copy of key, or null
//     D NewData(const void* data);          a block holding a copy of data, or null
//     void CopyData(D to, const void* from);
//     bool FreeNode(Node*, FreeSite);       the site says which step gave the block back,
//     bool FreeKey(char*, FreeSite);        so that a tree can name it when the
//     bool FreeData(D, FreeSite);           release fails
//
// Keys are compared as unsigned bytes up to the first NUL (strcmp), and are
// unique. Between operations every node except the root holds 9 to 19 keys and
// all leaves are at one depth. Nothing here throws, and nothing here allocates
// once the tree has begun to change: an operation either completes or leaves
// the tree as it was.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace zv::tree_core {

inline constexpr uint32_t kSlots = 20;    // a node holds 20 keys only on its way to a split
inline constexpr uint32_t kMaxKeys = kSlots - 1;
inline constexpr uint32_t kMinKeys = 9;
// No tree that fits in memory comes near this height (every non-root node has
// at least 10 children); a parent chain that climbs further is broken.
inline constexpr uint32_t kMaxHeight = 48;

// The step that releases a block.
enum class FreeSite { kRemove, kCombine, kSuccessor, kRootShrink, kUndo, kDestroy };

enum class Result { kDone, kExists, kAbsent, kNoMemory };

// Cursor step results beyond 1 (delivered) and 0 (no more entries).
inline constexpr int32_t kStepBeyondNode = -4;
inline constexpr int32_t kStepParentMismatch = -5;
inline constexpr int32_t kStepChainTooLong = -6;

inline int CompareKeys(const char* a, const char* b) { return std::strcmp(a, b); }

// An entry of a node by its zero-based index; no node means no entry.
template <class Node>
struct Entry {
  Node* node = nullptr;
  uint32_t index = 0;
  explicit operator bool() const { return node != nullptr; }
};

template <class Node>
struct Step {
  int32_t result = 0;
  Entry<Node> entry;
};

// Result of the position search in one node: the largest 1-based position
// whose key is <= the searched key (0 when every key is greater), and whether
// that key is equal.
struct Slot {
  uint32_t pos;
  bool equal;
};

template <class Node>
Slot FindSlot(const Node* node, const char* key) {
  const uint32_t count = node->count;
  if (count == 0) return {0, false};
  const int first = CompareKeys(key, node->keys[0]);
  if (first < 0) return {0, false};
  if (first == 0) return {1, true};
  uint32_t lo = 1;
  uint32_t hi = count;
  while (lo < hi) {
    const uint32_t mid = (lo + hi + 1) / 2;
    const int order = CompareKeys(key, node->keys[mid - 1]);
    if (order < 0) {
      hi = mid - 1;
    } else if (order == 0) {
      return {mid, true};
    } else {
      lo = mid;
    }
  }
  return {lo, false};
}

template <class Node>
bool IsLeaf(const Node* node) {
  return node->children[0] == nullptr;
}

template <class Node>
Node* LeftMostLeaf(Node* node) {
  while (node->children[0] != nullptr) node = node->children[0];
  return node;
}

template <class Node>
Node* RightMostLeaf(Node* node) {
  while (node->children[node->count] != nullptr) node = node->children[node->count];
  return node;
}

template <class Node, class Memory>
class Core {
 public:
  using Data = std::remove_reference_t<decltype(std::declval<Node&>().data[0])>;

  // Where a key is, or where it would be inserted: node and 1-based position.
  struct Place {
    Node* node;
    uint32_t pos;
    bool found;
  };

  Core(Node*& root, Memory& memory) : root_(root), memory_(memory) {}

  Place Locate(const char* key) const {
    Place place{nullptr, 0, false};
    for (Node* node = root_; node != nullptr; node = node->children[place.pos]) {
      const Slot slot = FindSlot(node, key);
      place = {node, slot.pos, slot.equal};
      if (slot.equal) break;
    }
    return place;
  }

  Entry<Node> Find(const char* key) const {
    const Place place = Locate(key);
    if (!place.found) return {};
    return {place.node, place.pos - 1};
  }

  Result Insert(const char* key, const void* data) {
    const Place at = Locate(key);
    if (at.found) return Result::kExists;

    // Count the nodes the insertion creates: one per full node on the way up
    // (each splits), and a new root when the root itself splits or is missing.
    uint32_t nodes_needed = 0;
    Node* full = at.node;
    while (full != nullptr && full->count == kMaxKeys) {
      ++nodes_needed;
      full = full->parent;
    }
    if (full == nullptr) ++nodes_needed;

    Reserve reserve(memory_);
    if (!reserve.Fill(key, data, nodes_needed)) return Result::kNoMemory;

    char* new_key = reserve.TakeKey();
    Data new_data = reserve.TakeData();
    if (at.node == nullptr) {
      Node* root = reserve.TakeNode();
      PutEntry(root, 1, new_key, new_data, nullptr);
      root_ = root;
      return Result::kDone;
    }

    Node* node = at.node;
    uint32_t pos = at.pos + 1;
    Node* right = nullptr;
    for (;;) {
      PutEntry(node, pos, new_key, new_data, right);
      if (node->count < kSlots) break;
      Node* sibling = reserve.TakeNode();
      Split(node, sibling, &new_key, &new_data);
      Node* parent = node->parent;
      if (parent == nullptr) {
        Node* root = reserve.TakeNode();
        root->children[0] = node;
        node->parent = root;
        PutEntry(root, 1, new_key, new_data, sibling);
        root_ = root;
        break;
      }
      pos = FindSlot(parent, new_key).pos + 1;
      right = sibling;
      node = parent;
    }
    return Result::kDone;
  }

  bool Update(const char* key, const void* data) {
    const Entry<Node> entry = Find(key);
    if (!entry) return false;
    memory_.CopyData(entry.node->data[entry.index], data);
    return true;
  }

  Result Delete(const char* key) {
    const Place at = Locate(key);
    if (!at.found) return Result::kAbsent;
    // An inner entry is replaced by a copy of its successor's key; the copy is
    // made before anything changes, so a failed allocation changes nothing.
    char* replacement = nullptr;
    if (!IsLeaf(at.node)) {
      replacement = memory_.NewKey(LeftMostLeaf(at.node->children[at.pos])->keys[0]);
      if (replacement == nullptr) return Result::kNoMemory;
    }
    DeleteItem(root_, key, replacement);
    ShrinkRoot();
    return Result::kDone;
  }

  // Deletes key from the subtree under node, repairing every child left with
  // fewer than 9 keys on the way back. replacement is the successor copy for
  // an inner match (consumed there).
  bool DeleteItem(Node* node, const char* key, char*& replacement) {
    if (node == nullptr) return false;
    const Slot slot = FindSlot(node, key);
    if (slot.equal && IsLeaf(node)) {
      Remove(node, slot.pos);
      return true;
    }
    const char* target = key;
    if (slot.equal) {
      Successor(node, slot.pos, replacement);
      replacement = nullptr;
      target = node->keys[slot.pos - 1];
    }
    Node* child = node->children[slot.pos];
    if (!DeleteItem(child, target, replacement)) return false;
    if (child->count < kMinKeys) ReBalance(node, slot.pos);
    return true;
  }

  // Removes the leaf entry at 1-based position pos, releasing its blocks.
  void Remove(Node* node, uint32_t pos) {
    memory_.FreeData(node->data[pos - 1], FreeSite::kRemove);
    memory_.FreeKey(node->keys[pos - 1], FreeSite::kRemove);
    const uint32_t count = node->count;
    ShiftDown(node->keys, pos - 1, count);
    ShiftDown(node->data, pos - 1, count);
    ShiftDown(node->children, pos, count + 1);
    --node->count;
  }

  // Gives the inner entry at pos the key (the prepared copy) and the data of
  // its successor, the first entry of the leftmost leaf under children[pos].
  void Successor(Node* node, uint32_t pos, char* replacement) {
    const Node* leaf = LeftMostLeaf(node->children[pos]);
    char* old_key = node->keys[pos - 1];
    node->keys[pos - 1] = replacement;
    memory_.FreeKey(old_key, FreeSite::kSuccessor);
    memory_.CopyData(node->data[pos - 1], leaf->data[0]);
  }

  // Repairs children[i] of node, which has fewer than 9 keys.
  void ReBalance(Node* node, uint32_t i) {
    if (i == 0) {
      if (node->children[1]->count < kMinKeys + 1) {
        Combine(node, 1);
      } else {
        MoveLeft(node, 1);
      }
    } else if (node->children[i - 1]->count < kMinKeys + 1) {
      Combine(node, i);
    } else {
      MoveRight(node, i);
    }
  }

  // Merges children[s] and the separator at position s into children[s-1].
  void Combine(Node* node, uint32_t s) {
    Node* left = node->children[s - 1];
    Node* right = node->children[s];
    uint32_t at = left->count;
    left->keys[at] = node->keys[s - 1];
    left->data[at] = node->data[s - 1];
    Adopt(left, at + 1, right->children[0]);
    for (uint32_t j = 0; j < right->count; ++j) {
      ++at;
      left->keys[at] = right->keys[j];
      left->data[at] = right->data[j];
      Adopt(left, at + 1, right->children[j + 1]);
    }
    left->count = at + 1;
    const uint32_t count = node->count;
    ShiftDown(node->keys, s - 1, count);
    ShiftDown(node->data, s - 1, count);
    ShiftDown(node->children, s, count + 1);
    --node->count;
    memory_.FreeNode(right, FreeSite::kCombine);
  }

  // children[s-1] takes the separator at s; children[s]'s first entry becomes it.
  void MoveLeft(Node* node, uint32_t s) {
    Node* left = node->children[s - 1];
    Node* right = node->children[s];
    const uint32_t at = left->count;
    left->keys[at] = node->keys[s - 1];
    left->data[at] = node->data[s - 1];
    Adopt(left, at + 1, right->children[0]);
    ++left->count;
    node->keys[s - 1] = right->keys[0];
    node->data[s - 1] = right->data[0];
    const uint32_t count = right->count;
    ShiftDown(right->keys, 0, count);
    ShiftDown(right->data, 0, count);
    ShiftDown(right->children, 0, count + 1);
    --right->count;
  }

  // children[s] takes the separator at s; children[s-1]'s last entry becomes it.
  void MoveRight(Node* node, uint32_t s) {
    Node* left = node->children[s - 1];
    Node* right = node->children[s];
    const uint32_t count = right->count;
    std::memmove(&right->keys[1], &right->keys[0], count * sizeof right->keys[0]);
    std::memmove(&right->data[1], &right->data[0], count * sizeof right->data[0]);
    std::memmove(&right->children[1], &right->children[0], (count + 1) * sizeof right->children[0]);
    right->keys[0] = node->keys[s - 1];
    right->data[0] = node->data[s - 1];
    Adopt(right, 0, left->children[left->count]);
    ++right->count;
    const uint32_t last = left->count - 1;
    node->keys[s - 1] = left->keys[last];
    node->data[s - 1] = left->data[last];
    left->keys[last] = nullptr;
    left->data[last] = nullptr;
    left->children[last + 1] = nullptr;
    --left->count;
  }

  Entry<Node> First() const {
    if (root_ == nullptr || root_->count == 0) return {};
    return {LeftMostLeaf(root_), 0};
  }

  Entry<Node> Last() const {
    if (root_ == nullptr || root_->count == 0) return {};
    Node* leaf = RightMostLeaf(root_);
    return {leaf, leaf->count - 1};
  }

  // The entry with the smallest key strictly greater than key.
  Entry<Node> Next(const char* key) const {
    Entry<Node> candidate;
    for (Node* node = root_; node != nullptr;) {
      const Slot slot = FindSlot(node, key);
      if (slot.equal) {
        if (Node* child = node->children[slot.pos]) return {LeftMostLeaf(child), 0};
        if (slot.pos < node->count) return {node, slot.pos};
        break;
      }
      // The first key above key here; deeper candidates are smaller.
      if (slot.pos < node->count) candidate = {node, slot.pos};
      node = node->children[slot.pos];
    }
    return candidate;
  }

  // The entry with the greatest key strictly less than key.
  Entry<Node> Prev(const char* key) const {
    Entry<Node> candidate;
    for (Node* node = root_; node != nullptr;) {
      const Slot slot = FindSlot(node, key);
      if (slot.equal) {
        if (Node* child = node->children[slot.pos - 1]) {
          Node* leaf = RightMostLeaf(child);
          return {leaf, leaf->count - 1};
        }
        if (slot.pos >= 2) return {node, slot.pos - 2};
        break;
      }
      if (slot.pos > 0) candidate = {node, slot.pos - 1};
      node = node->children[slot.pos];
    }
    return candidate;
  }

  // The entry after (node, index) in key order.
  static Step<Node> StepNext(Node* node, uint32_t index) {
    if (node == nullptr || index >= node->count) return {kStepBeyondNode, {}};
    const uint32_t p = index + 1;
    if (Node* child = node->children[p]) return {1, {LeftMostLeaf(child), 0}};
    if (p < node->count) return {1, {node, p}};
    return Climb(node, node->keys[index], /*forward=*/true);
  }

  // The entry before (node, index) in key order.
  static Step<Node> StepPrev(Node* node, uint32_t index) {
    if (node == nullptr || index >= node->count) return {kStepBeyondNode, {}};
    if (Node* child = node->children[index]) {
      Node* leaf = RightMostLeaf(child);
      return {1, {leaf, leaf->count - 1}};
    }
    if (index > 0) return {1, {node, index - 1}};
    return Climb(node, node->keys[index], /*forward=*/false);
  }

  // Visits every entry under node in key order: visit(key, data).
  template <class Visit>
  static void InOrder(Node* node, Visit&& visit) {
    InOrderFrom(node, visit);
  }

  // Releases every node bottom-up: for each entry the key, then (when that
  // worked) the data; then the node. The tree is empty afterwards.
  void DestroyAll() {
    DestroyFrom(root_);
    root_ = nullptr;
  }

  uint64_t CountNodes() const { return CountFrom(root_); }

 private:
  // Everything one insertion may need, allocated up front; what is not taken
  // goes back to the memory when the reserve ends.
  class Reserve {
   public:
    explicit Reserve(Memory& memory) : memory_(memory) {}
    Reserve(const Reserve&) = delete;
    Reserve& operator=(const Reserve&) = delete;
    ~Reserve() {
      if (key_ != nullptr) memory_.FreeKey(key_, FreeSite::kUndo);
      if (data_ != nullptr) memory_.FreeData(data_, FreeSite::kUndo);
      for (uint32_t i = next_; i < filled_; ++i) memory_.FreeNode(nodes_[i], FreeSite::kUndo);
    }

    bool Fill(const char* key, const void* data, uint32_t node_count) {
      if (node_count > nodes_.size()) return false;
      if ((key_ = memory_.NewKey(key)) == nullptr) return false;
      if ((data_ = memory_.NewData(data)) == nullptr) return false;
      for (; filled_ < node_count; ++filled_) {
        if ((nodes_[filled_] = memory_.NewNode()) == nullptr) return false;
      }
      return true;
    }

    char* TakeKey() { return std::exchange(key_, nullptr); }
    Data TakeData() { return std::exchange(data_, nullptr); }
    Node* TakeNode() { return nodes_[next_++]; }

   private:
    Memory& memory_;
    char* key_ = nullptr;
    Data data_ = nullptr;
    std::array<Node*, kMaxHeight + 1> nodes_{};
    uint32_t filled_ = 0;
    uint32_t next_ = 0;
  };

  // Puts (key, data) at 1-based position pos with right as its right child.
  static void PutEntry(Node* node, uint32_t pos, char* key, Data data, Node* right) {
    const uint32_t count = node->count;
    std::memmove(&node->keys[pos], &node->keys[pos - 1], (count - (pos - 1)) * sizeof node->keys[0]);
    std::memmove(&node->data[pos], &node->data[pos - 1], (count - (pos - 1)) * sizeof node->data[0]);
    std::memmove(&node->children[pos + 1], &node->children[pos], (count - (pos - 1)) * sizeof node->children[0]);
    node->keys[pos - 1] = key;
    node->data[pos - 1] = data;
    Adopt(node, pos, right);
    node->count = count + 1;
  }

  // Splits a node of 20 keys: position 10 moves up (returned through key and
  // data), sibling takes positions 11..20 and children 10..20, node keeps
  // positions 1..9 and children 0..9.
  static void Split(Node* node, Node* sibling, char** key, Data* data) {
    constexpr uint32_t kKept = 9;
    *key = node->keys[kKept];
    *data = node->data[kKept];
    node->keys[kKept] = nullptr;
    node->data[kKept] = nullptr;
    for (uint32_t j = 0; j < kSlots - kKept - 1; ++j) {
      sibling->keys[j] = std::exchange(node->keys[kKept + 1 + j], nullptr);
      sibling->data[j] = std::exchange(node->data[kKept + 1 + j], nullptr);
    }
    for (uint32_t j = 0; j <= kSlots - kKept - 1; ++j) {
      Adopt(sibling, j, std::exchange(node->children[kKept + 1 + j], nullptr));
    }
    node->count = kKept;
    sibling->count = kSlots - kKept - 1;
    sibling->parent = node->parent;
  }

  static void Adopt(Node* node, uint32_t i, Node* child) {
    node->children[i] = child;
    if (child != nullptr) child->parent = node;
  }

  // Moves slots [from + 1, end) one place down and clears slot end - 1.
  template <class T>
  static void ShiftDown(T* slots, uint32_t from, uint32_t end) {
    if (from + 1 < end) std::memmove(&slots[from], &slots[from + 1], (end - from - 1) * sizeof slots[0]);
    slots[end - 1] = nullptr;
  }

  // Climbs from node to the first ancestor holding a key after (forward) or
  // before key, checking on the way that each parent really holds its child.
  static Step<Node> Climb(Node* node, const char* key, bool forward) {
    uint32_t climbed = 0;
    for (Node* below = node; Node* up = below->parent; below = up) {
      if (++climbed > kMaxHeight) return {kStepChainTooLong, {}};
      const Slot slot = FindSlot(up, key);
      if (slot.equal || up->children[slot.pos] != below) return {kStepParentMismatch, {}};
      if (forward && slot.pos < up->count) return {1, {up, slot.pos}};
      if (!forward && slot.pos > 0) return {1, {up, slot.pos - 1}};
    }
    return {0, {}};
  }

  void ShrinkRoot() {
    if (root_ == nullptr || root_->count != 0) return;
    Node* next = root_->children[0];
    if (next != nullptr) next->parent = nullptr;
    memory_.FreeNode(root_, FreeSite::kRootShrink);
    root_ = next;
  }

  template <class Visit>
  static void InOrderFrom(Node* node, Visit& visit) {
    if (node == nullptr) return;
    for (uint32_t i = 0; i < node->count; ++i) {
      InOrderFrom(node->children[i], visit);
      visit(node->keys[i], node->data[i]);
    }
    InOrderFrom(node->children[node->count], visit);
  }

  void DestroyFrom(Node* node) {
    if (node == nullptr) return;
    for (uint32_t i = 0; i <= node->count; ++i) DestroyFrom(node->children[i]);
    for (uint32_t i = 0; i < node->count; ++i) {
      if (memory_.FreeKey(node->keys[i], FreeSite::kDestroy)) memory_.FreeData(node->data[i], FreeSite::kDestroy);
    }
    memory_.FreeNode(node, FreeSite::kDestroy);
  }

  static uint64_t CountFrom(const Node* node) {
    if (node == nullptr) return 0;
    uint64_t nodes = 1;
    for (uint32_t i = 0; i <= node->count; ++i) nodes += CountFrom(node->children[i]);
    return nodes;
  }

  Node*& root_;
  Memory& memory_;
};

}  // namespace zv::tree_core
