/* The engine's records that the ISAM helper builds and hands over by
 * address: table definitions (encryption settings, user-defined fields, row
 * schema, table information, data-file header), key descriptors and memo
 * buffers. Shared by the engine stand-in, the file-handler stand-in and the
 * helper, in C so that either side may allocate, free or reallocate a record
 * or a buffer it points to with the C allocator.
 *
 * The engine is a 32-bit program. Fields keep the order and widths it uses;
 * a pointer field keeps the whole pointer, so on 64-bit builds the records
 * grow where the pointers are. The 64-bit offsets are asserted at the end of
 * this header; the 32-bit offsets by outside/zvisam/tests/layout32_records.cc
 * (scripts/check-32bit-layouts.sh). */
#ifndef ZVISAM_RECORDS_H
#define ZVISAM_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Limits of the engine. */
enum {
  ZVISAM_MAX_COLUMNS = 255,
  ZVISAM_MAX_KEYS = 32,
  ZVISAM_MAX_KEY_PARTS = 17,
  ZVISAM_MAX_KEY_LENGTH = 1016
};

/* Encryption settings of a table. */
typedef struct DATENCRYPT {
  uint8_t method;          /* bits 0-6 method code (0 none, 1-7); bit 7 internal encryption */
  uint8_t flags;           /* bits 0-3 data compression; 4 row type; 5 no transactions
                              written; 6 row ids generated; 7 accurate checksum */
  uint16_t codePage;
  int16_t keyLength;
  uint8_t* key;
  int16_t ivLength;
  uint8_t* iv;
  int16_t userIdLength;
  uint8_t* userId;
  int16_t passwordLength;
  uint8_t* password;
} DATENCRYPT;

/* One named value of a table, a link of a chain. */
typedef struct DATUSRFIELD {
  uint32_t leadingWord;    /* carried over by copies; 0 in new fields */
  uint8_t fieldType;       /* 1 ClassID, 2 CreateDate, 3 Mapping, 4 Owner, 0 other */
  char* name;              /* NUL-terminated */
  uint16_t dataLength;
  uint8_t* data;
  struct DATUSRFIELD* next; /* not owned by the field */
} DATUSRFIELD;

typedef struct DATUSRFIELDSET {
  uint16_t count;
  uint16_t reserved;       /* carried over by copies; 0 in new sets */
  DATUSRFIELD* first;
} DATUSRFIELDSET;

typedef struct DATCOLUMNDESC {
  uint8_t type;            /* IsamDataType */
  uint8_t backSize;
  int16_t frontSize;       /* also the first memo buffer size of memo-type columns */
  uint8_t flags;           /* bit 7 encrypted; bits 0-5 growth when encrypted (0-32) */
  int16_t storageOffset;
  int16_t storageLength;
  char* name;              /* NUL-terminated */
  uint8_t keyColumn;       /* 1 when a key uses the column */
} DATCOLUMNDESC;

typedef struct DATKEYDESC {
  uint8_t columnCount;
  uint8_t* columns;        /* columnCount column indexes, in key order */
} DATKEYDESC;

typedef struct DATROWSCHEMA {
  uint64_t hashValue1;
  uint64_t hashValue2;
  uint32_t hashValue3;
  int16_t minRowLength;
  int16_t maxRowLength;
  uint8_t columnCount;
  uint8_t keyCount;
  DATCOLUMNDESC** columns; /* columnCount descriptors */
  DATKEYDESC** keys;       /* keyCount descriptors */
  int16_t dataSetNameLength; /* without the NUL */
  char* dataSetName;       /* NUL-terminated; null when the length is 0 */
  uint8_t identifierColumn; /* the column named AID_ */
} DATROWSCHEMA;

typedef struct DATTABLEINFO {
  DATROWSCHEMA* rowSchema;
  DATENCRYPT* encrypt;
  DATUSRFIELDSET* userFields;
} DATTABLEINFO;

/* The in-memory header of a data file: 64 bytes. Bytes 12-15 and 24-31
 * belong to the engine alone. The table information pointer is at byte 56;
 * on 32-bit builds bytes 60-63 follow it unused, on 64-bit builds the
 * pointer fills them. */
typedef struct DATHDR {
  uint8_t header0[6];      /* 0-5 */
  int16_t formatNumber;    /* 6-7: FormatNumber, 0 no header, 1005 latest */
  uint8_t header8[4];      /* 8-11 */
  uint8_t engine12[4];     /* 12-15 */
  uint8_t header16[8];     /* 16-23 */
  uint8_t engine24[8];     /* 24-31 */
  uint8_t fileType;        /* 32: IsamFileType */
  uint8_t header33[23];    /* 33-55 */
  DATTABLEINFO* tableInfo; /* 56 */
#if UINTPTR_MAX == 0xFFFFFFFFu
  uint8_t unused60[4];     /* 60-63 */
#endif
} DATHDR;

/* Key descriptors as the engine reads them. */
typedef struct keypartdesc {
  int16_t start;           /* byte position in the row */
  int16_t length;
  int16_t type;            /* IsamDataType */
} keypartdesc;

typedef struct keydesc {
  int16_t flags;           /* IsamKeyCompressedFlag */
  int16_t partCount;       /* at most 17 */
  keypartdesc parts[ZVISAM_MAX_KEY_PARTS];
  int16_t keyLength;       /* at most 1016 */
  /* The engine's own; zero when built. */
  int16_t engineReserved;
  int32_t engineRootNode;
  int32_t engineState;
} keydesc;

typedef struct keydescset {
  int16_t keyCount;
  keydesc** keys;          /* keyCount descriptors */
} keydescset;

/* Memo buffers: large column values of one row. */
typedef struct MEMSTREAM {
  uint32_t capacity;
  uint8_t* bytes;
} MEMSTREAM;

typedef struct MEMOMEM {
  uint32_t dataSize;       /* bytes in use */
  MEMSTREAM* stream;
  uint8_t columnIndex;     /* the engine's own */
} MEMOMEM;

typedef struct MEMOMEMSET {
  uint8_t count;
  MEMOMEM** memos;
} MEMOMEMSET;

#ifdef __cplusplus
}
#endif

/* The 64-bit layouts. */
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#ifdef __cplusplus
#define ZVISAM_LAYOUT(cond) static_assert(cond, #cond)
#else
#define ZVISAM_LAYOUT(cond) _Static_assert(cond, #cond)
#endif
ZVISAM_LAYOUT(offsetof(DATENCRYPT, codePage) == 2 && offsetof(DATENCRYPT, keyLength) == 4);
ZVISAM_LAYOUT(offsetof(DATENCRYPT, key) == 8 && offsetof(DATENCRYPT, ivLength) == 16);
ZVISAM_LAYOUT(offsetof(DATENCRYPT, iv) == 24 && offsetof(DATENCRYPT, userIdLength) == 32);
ZVISAM_LAYOUT(offsetof(DATENCRYPT, userId) == 40 && offsetof(DATENCRYPT, passwordLength) == 48);
ZVISAM_LAYOUT(offsetof(DATENCRYPT, password) == 56 && sizeof(DATENCRYPT) == 64);
ZVISAM_LAYOUT(offsetof(DATUSRFIELD, fieldType) == 4 && offsetof(DATUSRFIELD, name) == 8);
ZVISAM_LAYOUT(offsetof(DATUSRFIELD, dataLength) == 16 && offsetof(DATUSRFIELD, data) == 24);
ZVISAM_LAYOUT(offsetof(DATUSRFIELD, next) == 32 && sizeof(DATUSRFIELD) == 40);
ZVISAM_LAYOUT(offsetof(DATUSRFIELDSET, reserved) == 2 && offsetof(DATUSRFIELDSET, first) == 8);
ZVISAM_LAYOUT(sizeof(DATUSRFIELDSET) == 16);
ZVISAM_LAYOUT(offsetof(DATCOLUMNDESC, frontSize) == 2 && offsetof(DATCOLUMNDESC, flags) == 4);
ZVISAM_LAYOUT(offsetof(DATCOLUMNDESC, storageOffset) == 6 && offsetof(DATCOLUMNDESC, storageLength) == 8);
ZVISAM_LAYOUT(offsetof(DATCOLUMNDESC, name) == 16 && offsetof(DATCOLUMNDESC, keyColumn) == 24);
ZVISAM_LAYOUT(sizeof(DATCOLUMNDESC) == 32);
ZVISAM_LAYOUT(offsetof(DATKEYDESC, columns) == 8 && sizeof(DATKEYDESC) == 16);
ZVISAM_LAYOUT(offsetof(DATROWSCHEMA, hashValue3) == 16 && offsetof(DATROWSCHEMA, minRowLength) == 20);
ZVISAM_LAYOUT(offsetof(DATROWSCHEMA, maxRowLength) == 22 && offsetof(DATROWSCHEMA, columnCount) == 24);
ZVISAM_LAYOUT(offsetof(DATROWSCHEMA, keyCount) == 25 && offsetof(DATROWSCHEMA, columns) == 32);
ZVISAM_LAYOUT(offsetof(DATROWSCHEMA, keys) == 40 && offsetof(DATROWSCHEMA, dataSetNameLength) == 48);
ZVISAM_LAYOUT(offsetof(DATROWSCHEMA, dataSetName) == 56 && offsetof(DATROWSCHEMA, identifierColumn) == 64);
ZVISAM_LAYOUT(sizeof(DATROWSCHEMA) == 72);
ZVISAM_LAYOUT(offsetof(DATTABLEINFO, encrypt) == 8 && offsetof(DATTABLEINFO, userFields) == 16);
ZVISAM_LAYOUT(offsetof(DATHDR, formatNumber) == 6 && offsetof(DATHDR, engine12) == 12);
ZVISAM_LAYOUT(offsetof(DATHDR, header16) == 16 && offsetof(DATHDR, engine24) == 24);
ZVISAM_LAYOUT(offsetof(DATHDR, fileType) == 32 && offsetof(DATHDR, header33) == 33);
ZVISAM_LAYOUT(offsetof(DATHDR, tableInfo) == 56 && sizeof(DATHDR) == 64);
ZVISAM_LAYOUT(offsetof(keydesc, parts) == 4 && sizeof(keypartdesc) == 6);
ZVISAM_LAYOUT(offsetof(keydesc, keyLength) == 106 && offsetof(keydesc, engineRootNode) == 112);
ZVISAM_LAYOUT(sizeof(keydesc) == 120);
ZVISAM_LAYOUT(offsetof(keydescset, keys) == 8 && sizeof(keydescset) == 16);
ZVISAM_LAYOUT(offsetof(MEMSTREAM, bytes) == 8 && offsetof(MEMOMEM, stream) == 8);
ZVISAM_LAYOUT(offsetof(MEMOMEM, columnIndex) == 16 && offsetof(MEMOMEMSET, memos) == 8);
#undef ZVISAM_LAYOUT
#endif

#endif /* ZVISAM_RECORDS_H */
