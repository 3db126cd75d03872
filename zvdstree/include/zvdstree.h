/* zvdstree: private memory pools, byte-string helpers, reader/writer locks and
 * an ordered text-keyed B-tree with cursors.
 *
 * Every function here is a plain C export. None of them raises an exception or
 * writes a message; results are the values documented with each group.
 */
#ifndef ZVDSTREE_H_
#define ZVDSTREE_H_

#include <stdint.h>

#if defined(__GNUC__)
#define ZVDSTREE_API __attribute__((visibility("default")))
#else
#define ZVDSTREE_API
#endif

/* Every export is noexcept for C++ callers: none lets an exception out
 * (each runs its body through the library's export guard). */
#ifdef __cplusplus
#define ZVDSTREE_NOEXCEPT noexcept
#else
#define ZVDSTREE_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's character type is one byte wide. */
typedef char TCHAR;

/* ---- Memory pools ------------------------------------------------------
 * A pool descriptor lives in caller storage (usually zero-filled inside a
 * larger record). Heap-mode blocks of n bytes are accounted as
 * n + (20 - n % 20) bytes in bytesInUse and must be freed with the size they
 * were allocated with. */
typedef struct MemPool {
  void* heap;               /* private heap, null until MemCreate */
  uint32_t reserved[2];     /* never read or written by the library */
  int32_t bytesInUse;       /* running total of rounded block sizes */
  uint8_t useVirtualAlloc;  /* 1: every block is its own region, no heap */
} MemPool;

ZVDSTREE_API int32_t MemCreate(MemPool* pool, uint32_t initialSize) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API void* MemAlloc(MemPool* pool, uint32_t size) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t MemFree(MemPool* pool, void* block, uint32_t size) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t MemDestroy(MemPool pool) ZVDSTREE_NOEXCEPT;

/* ---- Text helpers ------------------------------------------------------ */
ZVDSTREE_API int32_t Char_To_TCHAR(const char* source, int32_t length, TCHAR* destination,
                                   int32_t capacity) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t Char_To_TCHAR_Ex(const char* source, int32_t length, TCHAR* destination,
                                      int32_t capacity) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t TCHAR_To_Char(MemPool* pool, const TCHAR* source, int32_t length, char** block,
                                   int32_t* outLength) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t GetCLen(const void* ignored, int32_t length) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t GetTLen(const void* ignored, int32_t length) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t ZvTmemcmp(const void* a, const void* b, uint32_t n) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API void* ZvTmemcpy(void* destination, const void* source, uint32_t n) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API void* ZvTmemset(void* destination, int32_t value, uint32_t n) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API TCHAR* ZvTstrcat(TCHAR* destination, const TCHAR* source) ZVDSTREE_NOEXCEPT;
/* Exactly -1, 0 or 1, comparing unsigned bytes up to the first NUL; the third
 * argument is accepted and ignored. */
ZVDSTREE_API int32_t ZvTstrcmp(const TCHAR* a, const TCHAR* b, uint32_t ignored) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API TCHAR* ZvTstrcpy(TCHAR* destination, const TCHAR* source) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API uint32_t ZvTstrlen(const TCHAR* text) ZVDSTREE_NOEXCEPT;

/* ---- Reader/writer locks -----------------------------------------------
 * Acquisition results: 1 acquired, -1 time-out (GetLockEx), -3 not acquired
 * without blocking, -4 missing, destroyed, reserved by another thread or the
 * wait failed. */
typedef struct RWLock RWLock; /* opaque; lives in the pool given to InitLock */

ZVDSTREE_API RWLock* InitLock(MemPool* pool, const char* name, uint32_t named) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t GetLock(RWLock* lock, uint8_t mode, int32_t tryProfile) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t GetLockEx(RWLock* lock, uint8_t mode, uint32_t timeoutMs) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t ReleaseLock(RWLock* lock, uint32_t mode, uint32_t unused) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t DestroyLock(MemPool* pool, RWLock* lock) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t SpecialDestroyLockInDirect(MemPool* pool, RWLock* lock) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t LockResourceByThread(RWLock* lock) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t UnlockResourceByThread(RWLock* lock) ZVDSTREE_NOEXCEPT;

/* ---- Ordered tree --------------------------------------------------------
 * Keys are NUL-terminated byte strings compared as unsigned bytes; data blocks
 * have the tree's fixed dataLen. 1 means success or found, 0 failure or not
 * found; cursor steps add -1 (argument missing or lock refused), -2 (cursor of
 * another tree), -3 (tree changed since the cursor was made), -4 (cursor
 * position beyond its node), -5 and -6 (inconsistent parent chain). */
enum { BT_ORDER_KEYS = 20 };

typedef struct BTNode {
  uint32_t count;                          /* keys held, at most 19 between operations */
  TCHAR* keys[BT_ORDER_KEYS];              /* positions 1..20 at indexes 0..19 */
  void* data[BT_ORDER_KEYS];               /* data of the entry at the same position */
  struct BTNode* parent;                   /* null for the root */
  struct BTNode* children[BT_ORDER_KEYS + 1]; /* children[i] lies between keys i and i+1 */
  uint32_t keyLenHint;                     /* copy of the tree's minKeyLen */
} BTNode;

typedef struct BTree {
  BTNode* root;        /* null after the last entry has been deleted */
  MemPool* pool;       /* supplies every block of the tree */
  uint32_t dataLen;
  uint32_t minKeyLen;  /* values below 2 are stored as 0 */
  uint32_t sizeHint;
  uint64_t stamp;      /* changes with every successful change */
  uint64_t entryCount;
  RWLock* lock;        /* null for an unlocked tree */
} BTree;

typedef struct BTCursor {
  uint64_t stamp;  /* the tree's stamp when the cursor was made */
  BTree* tree;
  uint32_t index;  /* zero-based position of the delivered entry in node */
  BTNode* node;
} BTCursor;

ZVDSTREE_API BTree* CreateTree(MemPool* pool, uint32_t sizeHint, uint32_t dataLen, uint32_t minKeyLen,
                               uint32_t withLock) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t DestroyTree(BTree* tree) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t InsertTree(BTree* tree, const TCHAR* key, const void* data) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t UpdateTree(BTree* tree, const TCHAR* key, const void* data) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t DeleteTree(BTree* tree, const TCHAR* key) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t SearchTree(BTree* tree, const TCHAR* key, void* data) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t SearchTreeFirst(BTree* tree, TCHAR* keyOut, void* dataOut) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t SearchTreeLast(BTree* tree, TCHAR* keyOut, void* dataOut) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t SearchTreeNext(BTree* tree, const TCHAR* key, TCHAR* keyOut, void* dataOut) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t SearchTreePrev(BTree* tree, const TCHAR* key, TCHAR* keyOut, void* dataOut) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t SearchTreeNextEx(BTree* tree, const TCHAR* key, TCHAR* keyOut, void* dataOut,
                                      BTCursor* cursor) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t SearchTreePrevEx(BTree* tree, const TCHAR* key, TCHAR* keyOut, void* dataOut,
                                      BTCursor* cursor) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t CursorNext(BTree* tree, BTCursor* current, TCHAR* keyOut, void* dataOut,
                                BTCursor* next) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t CursorPrev(BTree* tree, BTCursor* current, TCHAR* keyOut, void* dataOut,
                                BTCursor* next) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t CursorNextEx(BTCursor* current, TCHAR* keyOut, void* dataOut, BTCursor* next) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t CursorPrevEx(BTCursor* current, TCHAR* keyOut, void* dataOut, BTCursor* next) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API uint32_t BTGetDataLen(BTree* tree) ZVDSTREE_NOEXCEPT;
ZVDSTREE_API int32_t BT_BufSize(BTree* tree, uint32_t* out) ZVDSTREE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* ZVDSTREE_H_ */
