/* zvtrans: the transaction store. Ts log files, their shared statistics
 * (the interlock), the process-wide transaction cache with its configuration,
 * the schema and table caches, and the failure logs.
 *
 * Every function here is a plain C export that never raises an exception.
 * Results are u32 codes (ZVTS_OK on success) unless stated otherwise; a code
 * not listed below is an operating-system error passed through with its
 * Windows number (2 file not found, 3 path not found, 5 access denied,
 * 32 sharing violation, 112 disk full, ...).
 */
#ifndef ZVTRANS_H_
#define ZVTRANS_H_

#include <stdint.h>

#ifndef ZVDSTREE_H_
#include "zvdstree.h" /* MemPool, RWLock, BTree */
#endif

#if defined(__GNUC__)
#define ZVTRANS_API __attribute__((visibility("default")))
#else
#define ZVTRANS_API
#endif

/* Every export is noexcept for C++ callers: none lets an exception out
 * (each runs its body through the library's export guard). */
#ifdef __cplusplus
#define ZVTRANS_NOEXCEPT noexcept
#else
#define ZVTRANS_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ------------------------------------------------------ */
#define ZVTS_OK 0u
#define ZVTS_EXISTS 100u               /* already exists, or the file is not empty */
#define ZVTS_NO_HANDLE 101u            /* null handle, or no transaction cache / interlock */
#define ZVTS_INVALID_ARGUMENT 102u
#define ZVTS_BUFFER_TOO_SMALL 104u     /* the needed size is returned */
#define ZVTS_MISSING 105u              /* configuration file missing, header stream too short */
#define ZVTS_END_OF_DATA 110u
#define ZVTS_NOT_FOUND 111u
#define ZVTS_OUT_OF_MEMORY 116u        /* also a path that is too long */
#define ZVTS_SCHEMA_BLOCK_FULL 131u
#define ZVTS_ITEM_BUFFER_TOO_SMALL 132u
#define ZVTS_NOT_LOCKED 134u
#define ZVTS_MALFORMED 171u
#define ZVTS_LOCK_VIOLATION 201u
#define ZVTS_DECOMPRESSION_FAILED 202u
#define ZVTS_TREE_FAILED 205u
#define ZVTS_LOCK_FAILED 208u
#define ZVTS_TRUNCATED_RECORD 218u
#define ZVTS_OTHER_FAILURE 0xFFFFFFFFu /* any other lock, unlock or flush failure */

/* An open Ts file (opaque). */
typedef struct TsHandle TsHandle;

/* ---- Configuration and the transaction cache ---------------------------- */

/* The configuration record read from ZvTrans.cfg. */
typedef struct TsConfig {
  char comDbPath[260];
  char orvixFilePath[260];
  uint16_t logShareMode;
  uint16_t fixedWordA;
  uint16_t fixedWordB;
  uint16_t dateSuffix;
  uint16_t entiretyMode;
  uint32_t fixedSize;
  uint8_t logOpenTableEventMode;
  uint8_t tableEventFlags1;
  uint8_t tableEventFlags2;
  uint8_t tableEventFlags3;
  uint8_t rowEventFlags;
  uint8_t eventSetting6;
  uint8_t eventSetting7;
  uint32_t outputToExternalFile;
  uint32_t compressMode;
  uint32_t pageSize;
  uint32_t reserved[8];
  uint8_t readWithoutLock;
  uint8_t enableDatFileMapping;
  uint32_t datFileMappingSize;
} TsConfig;

/* The options record of the Ts-file openers (20 bytes). */
typedef struct TsGlobalCfg {
  uint16_t logShareMode;
  uint16_t fixedWordA;
  uint16_t fixedWordB;
  uint16_t dateSuffix;
  uint16_t entiretyMode;
  uint32_t fixedSize;
  uint8_t deferHeaderUpdate; /* set by the caller */
  uint8_t openExclusive;     /* set by the caller */
  uint8_t readWithoutLock;
} TsGlobalCfg;

typedef struct TsCommonCfg {
  uint8_t readWithoutLock;
  uint8_t enableDatFileMapping;
  uint32_t datFileMappingSize;
} TsCommonCfg;

/* The seven event bytes; the first seven bytes of a table's options. */
typedef struct TsTBGlobalCfg {
  uint8_t logOpenTableEventMode;
  uint8_t tableEventFlags1;
  uint8_t tableEventFlags2;
  uint8_t tableEventFlags3;
  uint8_t rowEventFlags;
  uint8_t eventSetting6;
  uint8_t eventSetting7;
} TsTBGlobalCfg;

/* ---- Schemas and the schema caches --------------------------------------- */

typedef struct SchemaDef {
  uint32_t id;
  char* name;
  uint8_t* definition;
  uint16_t definitionLength;
  uint32_t reserved[2];
} SchemaDef;

typedef struct SchemaNode {
  SchemaDef* schema;
  struct SchemaNode* next;
} SchemaNode;

typedef struct SchemaList {
  uint32_t count;
  SchemaNode* first;
  SchemaNode* last;
} SchemaList;

/* What a schema cache holds per key (returned by zvSearchSchema). */
typedef struct SchemaCacheEntry {
  SchemaDef* schema;      /* pool copy: id, no name, definition */
  uint32_t* fileCounter;  /* schemas cached for the file; null in a cache that is not shared */
} SchemaCacheEntry;

typedef struct SchemaCache {
  uint16_t kind;   /* 1 or 2 */
  uint16_t shared; /* 1: keys carry the Ts file name */
  MemPool pool;
  RWLock* lock;
  BTree* tree;
  uint32_t entryCount;
} SchemaCache;

/* Maps the low word of 64-bit table identifiers to a caller's value. */
typedef struct TableCache {
  MemPool pool;
  BTree* tree;
  uint32_t count;
} TableCache;

/* ---- The interlock: shared statistics counters --------------------------- */

typedef struct SlotDesc {
  uint32_t slotType;   /* 0: 64-bit; 1: 32-bit; 2: 32-bit whose increment decrements */
  uint32_t slotOffset; /* from the start of the mapping */
} SlotDesc;

typedef struct InterlockSpec {
  const char* fileName;
  void* fileHandle; /* an open file of this library, or null */
  uint32_t mapSize;
  const SlotDesc* slots;
  int32_t slotCount;
} InterlockSpec;

typedef struct InterlockSlot {
  uint32_t slotType;
  uint8_t* address;
} InterlockSlot;

typedef struct InterlockFile {
  void* fileHandle;
  int32_t ownsHandle;
  void* mappingHandle;
  uint8_t* view;
  uint32_t mapSize;
  InterlockSlot** slots;
  int32_t slotCount;
} InterlockFile;

/* The writer's report of one appended item (update kind 11). */
typedef struct ItemStatistics {
  uint32_t looseItemCount;  /* out: the new slot-4 value */
  uint64_t itemOffset;
  uint32_t itemKind;        /* bit 7 cleared */
  uint32_t updateItemCount; /* out: the new slot-8 value */
  uint64_t itemIdNumber;
  uint64_t processStartValue;
  uint64_t schemaItemOffset;
} ItemStatistics;

/* The process-wide transaction cache. */
typedef struct TransCache {
  TsConfig config;
  char logBasePath[260];
  SchemaCache* schemaCache1;
  SchemaCache* schemaCache2;
  InterlockFile* interlock; /* the first interlock the process created */
  uint32_t reserved1;
  uint32_t writerWords[2];
  TsHandle* autoLog;
  uint32_t reserved2;
} TransCache;

/* ---- Tables, items and header streams ------------------------------------ */

/* How one table is logged (caller-owned; the TableHandle keeps a pointer to
 * it, and zvTsOpenTable may change classId and tableEventFlags). The first
 * seven bytes have the layout of TsTBGlobalCfg. */
typedef struct TableOptions {
  uint8_t openTableLogMode; /* 0: no table id, no events; 1: id, events with open content; 2: always */
  uint8_t tableEventFlags;  /* kinds 4, 5, 6, 7, 9, 12 */
  uint8_t closeEventFlags;  /* kind 8 */
  uint8_t kind10Flags;      /* kind 10 */
  uint8_t rowEventFlags;    /* kinds 1, 2, 3, 11 */
  uint8_t processEventFlags; /* kinds 21, 22 */
  uint8_t schemaItemFlags;  /* kind 26 */
  uint8_t reserved;
  const char* tablePath;    /* written into table events */
  int32_t classId;          /* schema id of the table's class; resolved by zvTsOpenTable */
  const char* className;
  uint32_t openContentFlag; /* non-zero: the open event is kind 9 carrying the open content */
  uint32_t openContentLength;
  const uint8_t* openContent;
} TableOptions;

/* One table's logging context on an open Ts file. */
typedef struct TableHandle {
  TsHandle* file;
  TableOptions* options;
  uint64_t tableId;
  uint32_t tableCounter;      /* maintained by the caller; written by kind 8 with flag 0x02 */
  uint32_t reserved;
  uint64_t lastItemIdNumber;  /* set by every write of a type 2 or 3 item through this table */
  uint64_t tablePosition;     /* maintained by the caller; written with flag 0x20 */
} TableHandle;

/* An item's optional note: written when code is non-zero and suppress is 0. */
typedef struct ItemNote {
  uint32_t code;
  const char* text;
  uint32_t suppress;
} ItemNote;

/* One item to write, filled by zvTsSetItem. */
typedef struct Item {
  uint32_t payloadLength; /* head value: prefix + data */
  uint8_t entiretyType;
  uint8_t kind;           /* bit 7 when the note has a non-zero code */
  uint8_t* buffer;        /* head at byte 0, payload from byte 6 */
  uint8_t trailer[6];     /* image of the trailer (types 1 and 3) */
  uint64_t offset;        /* replaced by the file offset after writing */
  uint32_t bufferSize;
  uint32_t length;        /* payloadLength for built items; bytes to append for zvTsWriteEx2 */
} Item;

/* The raw bytes of a Ts header (zvTsWriteHeaderStream). */
typedef struct TsHeaderStream {
  uint8_t* data;
  uint32_t capacity;
  uint32_t length;
} TsHeaderStream;

/* ---- Time ---------------------------------------------------------------- */
/* Local wall-clock time in 100-nanosecond ticks since 0001-01-01 00:00. */
ZVTRANS_API uint64_t zvTsGetCurrentTime(void) ZVTRANS_NOEXCEPT;

/* ---- Opening, locking and closing Ts files and tables --------------------- */
/* Opens or creates path; a new (empty) file gets its header when
 * initialSchemas is given (an empty list is allowed). *error receives the
 * result; null on failure. */
ZVTRANS_API TsHandle* zvTsOpen(const char* path, const SchemaList* initialSchemas, const TsGlobalCfg* options,
                               uint32_t* error) ZVTRANS_NOEXCEPT;
/* Opens an existing file (without sharing when options->openExclusive is set). */
ZVTRANS_API TsHandle* zvTsOpenExisting(const char* path, const TsGlobalCfg* options, uint32_t* error) ZVTRANS_NOEXCEPT;
/* *handle becomes null when closed; a failed close keeps it for a retry. */
ZVTRANS_API uint32_t zvTsClose(TsHandle** handle, uint32_t* error) ZVTRANS_NOEXCEPT;
/* The exclusive lock. What a dead writer left is mended first (see below), so
 * that zvTsGetFreeSlotOffset then gives the end after whole, counted records. */
ZVTRANS_API uint32_t zvTsLockFile(TsHandle* handle) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsUnlockFile(TsHandle* handle) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsFlush(TsHandle* handle) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsFileSize(TsHandle* handle, uint64_t* size) ZVTRANS_NOEXCEPT;
/* The current end of the file, where the next record goes (no lock taken). */
ZVTRANS_API uint32_t zvTsGetFreeSlotOffset(TsHandle* handle, uint32_t ignored, uint64_t* offset) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsOpenTable(TsHandle* handle, TableOptions* options, TableHandle** out) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsCloseTable(TableHandle** table) ZVTRANS_NOEXCEPT;

/* ---- Writing items and statistics ----------------------------------------- */
/* A writer killed at any point of an append is mended by the next handle that
 * takes the file's exclusive lock to write: records it left uncounted are
 * counted, a count change it left half done is finished, and a partial record
 * at the end is cut off before anything is appended. Exact for every file
 * with an interlock, and for files without one whose writers do not set
 * deferHeaderUpdate; a deferring handle without an interlock leaves its
 * records uncounted on disk until it closes, and adds nothing that another
 * writer counted meanwhile. */
/* The record size of an item; *headAndPrefix is where the caller's data goes.
 * 0 for a null table or pointer, or a kind without a layout. */
ZVTRANS_API uint32_t zvTsGetItemSize(TableHandle* table, uint32_t requestedType, uint32_t kind, const ItemNote* note,
                                     uint32_t dataLength, uint32_t* headAndPrefix) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsSetItem(TableHandle* table, uint32_t requestedType, uint32_t kind, const ItemNote* note,
                                 uint32_t offsetLow, uint32_t offsetHigh, uint32_t dataLength, uint8_t* buffer,
                                 uint32_t bufferSize, Item* out) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsWrite(TableHandle* table, Item* item) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsWriteEx(TableHandle* table, uint32_t kind, const ItemNote* note) ZVTRANS_NOEXCEPT;
/* Appends item->length bytes of complete records from item->buffer. */
ZVTRANS_API uint32_t zvTsWriteEx2(TsHandle* handle, Item* item) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsWriteHeaderStream(TsHandle* handle, uint32_t ignored,
                                           const TsHeaderStream* stream) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsSetHistory(TsHandle* handle, int32_t which, int32_t value) ZVTRANS_NOEXCEPT;

/* ---- The schema store ------------------------------------------------------ */
/* Schemas live in the file's schema blocks: block A holds those given when
 * the file was created, later blocks those added since. A handle linked to
 * the process's automatic log keeps block A as its own and adds to, and
 * reads the later blocks of, the automatic log. Records and lists returned
 * here own their name and definition copies: free them with zvTsFreeSchema
 * and zvTsFreeSchemas. Names are 1 to 255 bytes. */

/* A schema logged as an item (kind 26) by zvTsAddSchemaItem. */
typedef struct SchemaItemDef {
  int32_t schemaId;        /* at least 1 */
  const char* name;
  const uint8_t* data;
  uint16_t dataLength;     /* at least 1 */
  uint64_t expectedOffset; /* the end of the file seen with zvTsGetFreeSlotOffset */
} SchemaItemDef;

#define ZVTS_SCHEMA_ID_ONLY 1u         /* zvTsGetSchemaByName: out is a uint32_t id */
#define ZVTS_SCHEMA_WITH_DEFINITION 3u /* out is a SchemaDef, definitions included */
#define ZVTS_SCHEMAS_OF_BLOCK_A 1u     /* zvTsReadAllSchemas: the schemas of block A */
#define ZVTS_SCHEMAS_ADDED_LATER 2u    /* zvTsReadAllSchemas: every later block */

/* Adds the schema (name, definition) to the last schema block, or to a new
 * block while the file holds no items (131 once it does); sets schema->id. */
ZVTRANS_API uint32_t zvTsAddSchema(TsHandle* handle, SchemaDef* schema) ZVTRANS_NOEXCEPT;
/* Appends a kind-26 item at def->expectedOffset. The caller holds the
 * exclusive lock (zvTsLockFile) from zvTsGetFreeSlotOffset to this call
 * (134 otherwise); 102 when another record was appended meanwhile. */
ZVTRANS_API uint32_t zvTsAddSchemaItem(TsHandle* handle, const SchemaItemDef* def) ZVTRANS_NOEXCEPT;
/* 111 when no block holds the id. */
ZVTRANS_API uint32_t zvTsGetSchemaById(TsHandle* handle, uint32_t id, uint32_t mode, SchemaDef* out) ZVTRANS_NOEXCEPT;
/* The schema caches, then block A (the first schema of that name); schemas
 * of later blocks are found through the cache their addition filled. */
ZVTRANS_API uint32_t zvTsGetSchemaByName(TsHandle* handle, const char* name, uint32_t mode, void* out) ZVTRANS_NOEXCEPT;
/* Appends the schemas of block A (which 1) or of every later block (which 2)
 * to *out; 171 when the schema chain is damaged. */
ZVTRANS_API uint32_t zvTsReadAllSchemas(TsHandle* handle, uint32_t which, uint32_t mode,
                                        SchemaList* out) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsFreeSchema(SchemaDef* schema) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsFreeSchemas(SchemaList* list) ZVTRANS_NOEXCEPT;

/* ---- The transaction cache ------------------------------------------------- */
/* Reads the configuration (path, or ZvTrans.cfg beside the executable when
 * null) and allocates the process's transaction cache from it. */
ZVTRANS_API uint32_t zvAllocTransCache(const char* path) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvAllocTransCacheEx(const TsConfig* config) ZVTRANS_NOEXCEPT;
/* Releases the cache, its schema caches and every interlock. */
ZVTRANS_API uint32_t zvFreeTransCache(void) ZVTRANS_NOEXCEPT;

/* ---- The page compressor (the system zlib, loaded at run time) ------------ */
/* 1 when compress and uncompress are bound (also when they already were). */
ZVTRANS_API uint32_t zvZipInitial(void) ZVTRANS_NOEXCEPT;
ZVTRANS_API void zvZipRelease(void) ZVTRANS_NOEXCEPT;

/* ---- Configuration (ZvTrans.cfg) and views ------------------------------- */
ZVTRANS_API uint32_t zvLoadTsConfig(const char* path, TsConfig* config) ZVTRANS_NOEXCEPT;
ZVTRANS_API TransCache* zvGetTransCache(void) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsIsEnable(void) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsGetGlobalCfg(TsGlobalCfg* out) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsGetCommonCfg(TsCommonCfg* out) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsGetTBGlobalCfg(TsTBGlobalCfg* out) ZVTRANS_NOEXCEPT;
/* kind 0: the database log; 1: the directory's log; 2: the table's log. */
ZVTRANS_API uint32_t zvTsGetLogPath(const char* path, uint16_t kind, char* out, int32_t size,
                                    uint32_t* needed) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvAddAutoLog(uint32_t ignored, TsHandle* log) ZVTRANS_NOEXCEPT;
ZVTRANS_API TsHandle* zvGetAutoLog(uint32_t ignored) ZVTRANS_NOEXCEPT;

/* ---- Interlock, slots and identifiers ------------------------------------ */
/* The interlock handle is the InterlockFile pointer as a 64-bit value; the
 * calls that take it as two 32-bit words (low word first) join them. */
ZVTRANS_API InterlockFile* zvCreateInterlockFile(const InterlockSpec* request) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvDestoryInterlockFile(InterlockFile** interlock) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvFlushInterlockFile(InterlockFile* interlock) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvSlotGet(InterlockFile* interlock, int32_t slot, void* out) ZVTRANS_NOEXCEPT;
/* Changing a counter that crosses a cache line (slot 6 of a Ts file) takes the
 * file's exclusive lock through the interlock's own file: a caller that holds
 * the file's lock must not change it through these calls. When the lock
 * cannot be had, the call returns its error and the counter is unchanged. */
ZVTRANS_API uint32_t zvSlotSet(InterlockFile* interlock, int32_t slot, const void* value) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvSlotIncrement(InterlockFile* interlock, int32_t slot, void* out) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvSlotDecrement(InterlockFile* interlock, int32_t slot, void* out) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvGetSlotValue(uint32_t handleLow, uint32_t handleHigh, int32_t slot, void* out) ZVTRANS_NOEXCEPT;
ZVTRANS_API int64_t zvAddInterlockFile(const char* path, TsHandle* handle) ZVTRANS_NOEXCEPT;
ZVTRANS_API int64_t zvGetInterlockFile(void) ZVTRANS_NOEXCEPT;
/* kind 0: payload is the 64-bit ticks of the last change; kind 1: the low
 * 32 bits of payload are the signed history value; kind 11: payload points
 * to the ItemStatistics of the appended item; its caller holds the file's
 * exclusive lock, as every writer of the item counts must. */
ZVTRANS_API uint32_t zvUpdateInterlockFile(uint32_t handleLow, uint32_t handleHigh, uint32_t kind,
                                           uintptr_t payload) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvGenerateTableId(TsHandle* handle, uint64_t* out) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvGenerateSchemaId(TsHandle* handle, uint64_t* out) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvGenerateTsChecksum(TsHandle* handle, uint64_t* out) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvIsUpdateItem(int32_t kind) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvIsLogStartProcessEvent(void) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsDebugGet(uint32_t which) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsDebugIncrement(uint32_t which) ZVTRANS_NOEXCEPT;

/* ---- Schema and table caches --------------------------------------------- */
ZVTRANS_API uint32_t zvCacheSchemas(const char* tsFileName, int32_t kind, const SchemaList* list) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvInsertSchema(const char* tsFileName, const SchemaDef* schema) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvSearchSchema(const char* tsFileName, const char* schemaName,
                                    SchemaCacheEntry** out) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvGetSchemaCount(const char* tsFileName, int32_t kind, uint32_t* out) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvGetSchemaShareMode(int32_t kind) ZVTRANS_NOEXCEPT;
ZVTRANS_API TableCache* tscreatetablecache(uint32_t* error) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t isinserttable(TableCache* cache, uint32_t idLow, uint32_t idHigh, uint32_t value) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t isremovetable(TableCache* cache, uint32_t idLow, uint32_t idHigh) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t issearchtable(TableCache* cache, uint32_t idLow, uint32_t idHigh,
                                   uint32_t* value) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t isdestorytablecache(TableCache* cache) ZVTRANS_NOEXCEPT;


/* ---- Reading items and headers; stepping and pages ---------------------- */

/* A reader's buffer (caller-owned). For reads from the file, record is a
 * buffer from the C run-time allocator that the library may replace by a
 * larger one (freeing the old one) unless recordBorrowed is set. */
typedef struct ItemBuffer {
  uint32_t payloadLength; /* head of the item last read */
  uint8_t entiretyType;
  uint8_t kind;           /* bit 7 as stored */
  uint8_t* record;        /* the record, head first */
  uint32_t reserved[3];   /* backward steps: the trailer's payloadLength, entiretyType, kind */
  uint64_t id;            /* file offset the item was read for */
  uint32_t available;     /* bytes usable at record */
  uint32_t length;        /* before a read: first-read size; after: the payload length */
  /* 0: the library may replace and free record. Non-zero: record belongs to
   * someone else (zvTsGetNextEx points it into a page cursor's buffer); the
   * library never frees, replaces or reads into it (file reads give 102). */
  uint32_t recordBorrowed;
} ItemBuffer;

/* One decoded item (zvTsGetItemContent). Strings, the trailer copy and owned
 * data are freed by zvTsFreeItemContent. */
typedef struct ItemContent {
  uint32_t reserved0[2];
  uint64_t itemIdNumber;  /* types 2 and 3 */
  uint32_t reserved1[2];
  uint64_t ticks;
  uint32_t kind;          /* bit 7 cleared */
  int32_t noteCode;       /* -1: the head's bit 7 is set but no note field exists */
  char* directoryName;    /* table events: the folder of the table; kind 21: the whole path */
  char* fileName;         /* table events: last component of the table path */
  char* className;        /* class name; the schema name for kind 26 */
  uint32_t threadId;
  uint32_t processId;
  uint32_t reserved2[3];
  uint64_t tableId;
  uint32_t classId;       /* the schema id for kind 26 */
  uint32_t reserved3;
  uint64_t tablePosition; /* the previous schema item's offset for kind 26 */
  uint32_t counter1;      /* kind 22 */
  uint32_t counter2;      /* kind 22; the table counter of kind 8 */
  uint64_t id;
  uint32_t payloadLength;
  uint32_t entiretyType;
  uint32_t fieldCount;
  uint32_t flags;
  uint8_t* trailer;       /* copy of the trailer (types 1 and 3) */
  uint32_t trailerLength;
  char* noteText;
  const uint8_t* data;    /* the data part, inside the record unless dataOwned */
  uint32_t dataLength;
  uint32_t dataOwned;     /* non-zero: data is owned (kinds 9 and 26) */
} ItemContent;

/* zvTsEvaluteItemContent: mode 0 accepts every item; 1 or 3 items of the
 * table *tableId; any other mode none. */
typedef struct TableFilter {
  uint32_t mode;
  const uint64_t* tableId;
} TableFilter;

/* zvTsStepPrevWithFilter: mode 2, value points to a u8 kind (matched by
 * kind families: 1 also 5, 2 also 6, 3 also 7, 4 also 5-7, 9, 12, 11 also
 * 12); mode 4, value points to a u64 item id number; other modes match all. */
typedef struct KindFilter {
  uint32_t mode;
  const void* value;
} KindFilter;

typedef struct StepPosition {
  uint64_t id;    /* the current item */
  uint64_t next;  /* the item after it (forward), the end of it (backward) */
  uint64_t first; /* the first loose item (kept by backward steps; 0: unknown) */
} StepPosition;

/* A batch of whole records read in one go (caller-owned; both buffers come
 * from the C run-time allocator and may be replaced by larger ones). */
typedef struct PageCursor {
  uint8_t reserved;
  uint8_t restart;         /* 1: the next zvTsGetNext returns the first entry */
  uint32_t entryCount;
  uint64_t filled;         /* bytes of buffer holding file data */
  uint64_t iterator;       /* offset-table position of the entry last returned */
  uint64_t lastEntryOffset;
  uint8_t* buffer;
  uint32_t bufferCapacity;
  uint32_t filledCopy;
  uint64_t* offsetTable;   /* buffer offset of each indexed record */
  uint32_t offsetTableCapacity; /* bytes */
  uint32_t offsetTableLength;   /* bytes in use, 8 x entryCount */
  uint64_t filePosition;   /* file offset of buffer byte 0 */
} PageCursor;

/* The header as exchanged with callers: section 1, then each further
 * section as it stands in the file (its length field, then its bytes, the
 * fields little-endian). The reserved pointers are returned zeroed. */
typedef struct TsFileHeader {
  uint32_t headerLength;
  uint32_t magic;
  char fileName[32];
  uint64_t created;
  uint32_t reserveLength;
  uint32_t reserved0;
  uint16_t settingsLength;
  uint8_t settings[18];
  uint8_t reserved1[4];
  uint16_t statisticsLength;
  uint8_t statistics[110];
  uint32_t section4Length;
  uint8_t section4[24];
  uint8_t reserved2[4];
  uint32_t section5Length;
  uint32_t section5Reserved;
  uint8_t blockA[48];      /* schema block descriptors, u16 length first */
  uint8_t blockB[48];
  void* reservedPointers[6];
} TsFileHeader;

ZVTRANS_API uint32_t zvTsRead(TsHandle* handle, uint64_t id, StepPosition* position,
                              ItemBuffer* buffer) ZVTRANS_NOEXCEPT;
/* 0 or 102; 171 when a field runs past the record. */
ZVTRANS_API uint32_t zvTsGetItemContent(const ItemBuffer* buffer, ItemContent* content) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsFreeItemContent(ItemContent* content) ZVTRANS_NOEXCEPT;
/* 0 accepted, 111 rejected, 102 null content. A null filter accepts. */
ZVTRANS_API uint32_t zvTsEvaluteItemContent(const ItemContent* content, const TableFilter* filter) ZVTRANS_NOEXCEPT;
/* The loose items (after the last snapshot), or -1 on failure. */
ZVTRANS_API int64_t zvTsGetItemsCount(TsHandle* handle, uint64_t* count) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsReadHeader(TsHandle* handle, TsFileHeader* header) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsReadHeaderStream(TsHandle* handle, uint32_t ignored, TsHeaderStream* stream) ZVTRANS_NOEXCEPT;
/* which: 1 history1, 15 statistics not yet written back, 16 lastItemId,
 * 17 lastUpdateItemId. */
ZVTRANS_API uint32_t zvTsGetHistory(TsHandle* handle, int32_t which, uint64_t* out) ZVTRANS_NOEXCEPT;
/* The display name of a table path (mode 2: empty); 104 with *needed. */
ZVTRANS_API uint32_t zvTsGetTableName(const char* path, uint16_t mode, char* out, int32_t capacity,
                                      uint32_t* needed) ZVTRANS_NOEXCEPT;

ZVTRANS_API uint32_t zvTsStepFirst(TsHandle* handle, StepPosition* position, ItemBuffer* buffer) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsStepNext(TsHandle* handle, StepPosition* position, ItemBuffer* buffer) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsStepLast(TsHandle* handle, StepPosition* position, ItemBuffer* buffer) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsStepPrevious(TsHandle* handle, StepPosition* position, ItemBuffer* buffer) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsStepPrevWithFilter(TsHandle* handle, const KindFilter* filter, StepPosition* position,
                                            ItemBuffer* buffer) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsStepPage(TsHandle* handle, uint64_t id, PageCursor* cursor) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsStepNextPage(TsHandle* handle, uint64_t id, PageCursor* cursor) ZVTRANS_NOEXCEPT;
/* direction 0 continues after the current batch; any other restarts. */
ZVTRANS_API uint32_t zvTsStep(TsHandle* handle, int32_t direction, PageCursor* cursor) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsGetNext(PageCursor* cursor, uint8_t** buffer, uint64_t* offset,
                                 uint32_t* recordLength) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsGetNextEx(PageCursor* cursor, ItemBuffer* buffer) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsGetItems(PageCursor* cursor, uint8_t** buffer, uint64_t* zero, uint32_t* end,
                                  uint32_t* count) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsGetIdByChecksum(TsHandle* handle, uint64_t idNumber, uint64_t* id) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsGetIdBySeqNo(TsHandle* handle, int32_t sequenceNumber, uint64_t* id) ZVTRANS_NOEXCEPT;


/* ---- Snapshots and truncation -------------------------------------------- */

/* Options of a snapshot build and of a cursor (null: compression on, pages
 * of 10485760 bytes, no name). Page sizes below 4096 are raised to 4096. */
typedef struct SnapshotOptions {
  uint32_t outputToExternalFile; /* carried, no effect */
  uint32_t compress;             /* non-zero: try to compress each page */
  uint32_t pageSize;
  const char* name;              /* NUL-terminated, at most 31 bytes used; null: empty */
} SnapshotOptions;

/* The 64-byte header of a snapshot record, as stored. */
typedef struct SnapshotHeader {
  uint32_t payloadLength;  /* bytes of pages that follow */
  uint32_t reserved0;
  uint32_t reserved1;
  uint32_t sequenceNumber; /* 1 for the file's first snapshot */
  char name[32];
  uint64_t created;        /* ticks */
  uint32_t pageCount;
  uint32_t itemCount;
} SnapshotHeader;

/* One snapshot record found by the snapshot readers. */
typedef struct SnapshotPosition {
  SnapshotHeader header;
  uint8_t reserved0[8];
  uint64_t offset;         /* of the snapshot record in the file */
  uint8_t reserved1[8];
} SnapshotPosition;

/* The header of one page, as stored. */
typedef struct SnapshotPageHeader {
  uint32_t storedLength;   /* bytes after this header */
  uint32_t reserved;
  uint32_t pageFlags;      /* bit 0: the stored bytes are a compressed block */
  uint32_t itemCount;
} SnapshotPageHeader;

/* A cursor over the items of one snapshot (owned by the library). */
typedef struct SnapshotCursor {
  SnapshotPosition* position;  /* owned copy */
  TsHandle* file;              /* not owned */
  uint64_t readPosition;       /* file offset of the page being read */
  uint8_t* pageBuffer;         /* the stored page, header first */
  uint32_t pageBufferCapacity;
  uint32_t pageBufferFilled;
  SnapshotPageHeader pageHeader;
  uint8_t* pageData;           /* the page's records, expanded or copied */
  uint64_t pageDataOffset;     /* file offset of the page */
  uint32_t pageDataCapacity;
  uint32_t pageDataLength;
  uint32_t itemOffset;         /* of the current record within the page data */
  uint32_t nextItemOffset;     /* of the record after it */
} SnapshotCursor;

/* fromId must be 0 and count non-zero (negative: every loose item). */
ZVTRANS_API uint32_t zvTsBuildSnapshot(TsHandle* handle, const SnapshotOptions* options, uint64_t fromId,
                                       int32_t count, SnapshotHeader* out) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsReadFirstSnapshot(TsHandle* handle, SnapshotPosition* position) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsReadNextSnapshot(TsHandle* handle, SnapshotPosition* position) ZVTRANS_NOEXCEPT;
/* offset 0: the first snapshot. */
ZVTRANS_API uint32_t zvTsReadSnapshot(TsHandle* handle, uint64_t offset, SnapshotPosition* position) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvTsReadSnapshotBySeqNo(TsHandle* handle, int32_t sequenceNumber,
                                             SnapshotPosition* position) ZVTRANS_NOEXCEPT;
/* The summary of a snapshot in an ItemContent (freed by zvTsFreeItemContent). */
ZVTRANS_API uint32_t zvTsGetSnapshotContent(const SnapshotPosition* position, ItemContent* content) ZVTRANS_NOEXCEPT;
ZVTRANS_API SnapshotCursor* zvSnapshotAllocCursor(TsHandle* handle, const SnapshotPosition* position,
                                                  const SnapshotOptions* options) ZVTRANS_NOEXCEPT;
ZVTRANS_API void zvSnapshotFreeCursor(SnapshotCursor** cursor) ZVTRANS_NOEXCEPT;
/* The record returned points into the cursor's buffer (recordBorrowed set)
 * until the next read or free; buffer->id is its offset within the page. */
ZVTRANS_API uint32_t zvSnapshotReadFirst(SnapshotCursor* cursor, ItemBuffer* buffer) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvSnapshotReadNext(SnapshotCursor* cursor, ItemBuffer* buffer) ZVTRANS_NOEXCEPT;
ZVTRANS_API uint32_t zvSnapshotReadLast(SnapshotCursor* cursor, ItemBuffer* buffer) ZVTRANS_NOEXCEPT;

/* Cuts the file back to the loose item at id (0: the first loose item),
 * dropping it and every item after it; *removed: the items dropped. */
ZVTRANS_API uint32_t zvTsTruncate(TsHandle* handle, uint64_t id, uint32_t* removed) ZVTRANS_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* ZVTRANS_H_ */
