// zvzbtree: zBtree, an in-memory ordered map from NUL-terminated text keys to
// data blocks of a size fixed at construction.
//
// Every object owns a private heap that holds its nodes, keys, data blocks and
// the buffers ReadAllData hands out; all of it goes with the last object that
// shares it. Any number of threads may call one object: readers share it,
// writers are exclusive (a light spin-based lock; readers are preferred).
//
// Results: 1 done or found, 0 not found, -1 absent, -2 already exists. A
// failure of the object's heap raises std::runtime_error with a fixed message
// pattern; the lock is released first, and the tree is left as it was before
// the failing call (a failed release leaves it changed as the call asked).
#ifndef ZVZBTREE_H_
#define ZVZBTREE_H_

#if defined(__GNUC__)
#define ZVZBTREE_API __attribute__((visibility("default")))
#else
#define ZVZBTREE_API
#endif

struct ZBTNODE;
struct zBtreeBody;

class ZVZBTREE_API zBtree {
 public:
  // dataSize must fit in 32 bits; larger sizes raise the usage error.
  zBtree(unsigned long dataSize);
  // Always raises the usage error: a zBtree needs its data size.
  zBtree();
  // Copies share one body (heap, tree, counters, lock), as assignment does.
  zBtree(const zBtree& other);
  ~zBtree();
  // Makes this object share other's tree; its previous tree is released when
  // no other object shares it. Self-assignment does nothing.
  zBtree& operator=(const zBtree& other);

  int Insert(char* key, char* data);  // 1 inserted, -2 the key exists
  int Delete(char* key);              // 1 deleted, -1 absent
  int Update(char* key, char* data);  // 1 replaced, -1 absent
  int Read(char* key, char* data);    // 1 found, 0 absent
  int ReadFirst(char* key, char* data);
  int ReadLast(char* key, char* data);
  // key is in/out: the entry after (before) the given key, present or not;
  // key must have room for the longest key. 0 when there is none.
  int ReadNext(char* key, char* data);
  int ReadPrev(char* key, char* data);
  bool IsExist(char* key);
  // Every data block in key order in one buffer of the object's heap (null
  // when the tree is empty); adds the number of blocks to *count.
  char* ReadAllData(unsigned long* count);
  // Returns a ReadAllData buffer to the heap; null is accepted.
  void Free(char* buffer);

 private:
  // The tree's steps. The algorithm itself is the shared tree core, which
  // runs these steps inside Insert and Delete; each member here is that step
  // applied to this object's tree.
  bool Search(const char* key, int* position, ZBTNODE** node) const;
  int GetItem(ZBTNODE* node, const char* key) const;
  void GetAllItem(ZBTNODE* node, char* buffer, unsigned long* count) const;
  ZBTNODE* SearchLeftMost(ZBTNODE* node) const;
  ZBTNODE* SearchRightMost(ZBTNODE* node) const;
  bool DeleteItem(ZBTNODE* node, const char* key, char** successorKey);
  void Remove(ZBTNODE* node, int position);
  void Successor(ZBTNODE* node, int position, char* successorKey);
  void ReBalance(ZBTNODE* node, int position);
  void Combine(ZBTNODE* node, int position);
  void MoveLeft(ZBTNODE* node, int position);
  void MoveRight(ZBTNODE* node, int position);
  void ReadLock() const;
  void ReadUnLock() const;
  void WriteLock() const;
  void WriteUnLock() const;

  zBtreeBody* body_;

  friend struct zBtreeInternals;
};

#endif  // ZVZBTREE_H_
