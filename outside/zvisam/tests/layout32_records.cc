// The engine records keep the engine's 32-bit offsets.
#include <cstddef>

#include "zvisam/records.h"

// Compiling is the whole test; nothing here runs. The offsets below hold only with 4-byte
// pointers.
static_assert(sizeof(void*) == 4, "compiled for a 32-bit target");

static_assert(offsetof(DATENCRYPT, method) == 0 && offsetof(DATENCRYPT, flags) == 1);
static_assert(offsetof(DATENCRYPT, codePage) == 2 && offsetof(DATENCRYPT, keyLength) == 4);
// Each length and pointer pair takes 8 bytes: 2 for the length, 2 of padding, 4 for the pointer.
// The four pairs start at 4, 12, 20 and 28 and end at 36.
static_assert(offsetof(DATENCRYPT, key) == 8 && offsetof(DATENCRYPT, ivLength) == 12);
static_assert(offsetof(DATENCRYPT, iv) == 16 && offsetof(DATENCRYPT, userIdLength) == 20);
static_assert(offsetof(DATENCRYPT, userId) == 24 && offsetof(DATENCRYPT, passwordLength) == 28);
static_assert(offsetof(DATENCRYPT, password) == 32 && sizeof(DATENCRYPT) == 36);

static_assert(offsetof(DATUSRFIELD, leadingWord) == 0 && offsetof(DATUSRFIELD, fieldType) == 4);
// Three padding bytes follow the one-byte fieldType at 4, which puts name at 8.
static_assert(offsetof(DATUSRFIELD, name) == 8 && offsetof(DATUSRFIELD, dataLength) == 12);
static_assert(offsetof(DATUSRFIELD, data) == 16 && offsetof(DATUSRFIELD, next) == 20);
static_assert(sizeof(DATUSRFIELD) == 24);
static_assert(offsetof(DATUSRFIELDSET, reserved) == 2 && offsetof(DATUSRFIELDSET, first) == 4);
static_assert(sizeof(DATUSRFIELDSET) == 8);

static_assert(offsetof(DATCOLUMNDESC, type) == 0 && offsetof(DATCOLUMNDESC, backSize) == 1);
static_assert(offsetof(DATCOLUMNDESC, frontSize) == 2 && offsetof(DATCOLUMNDESC, flags) == 4);
static_assert(offsetof(DATCOLUMNDESC, storageOffset) == 6 && offsetof(DATCOLUMNDESC, storageLength) == 8);
// storageLength ends at 10, so name moves up to 12; the single byte at 16 is padded to give 20.
static_assert(offsetof(DATCOLUMNDESC, name) == 12 && offsetof(DATCOLUMNDESC, keyColumn) == 16);
static_assert(sizeof(DATCOLUMNDESC) == 20);
static_assert(offsetof(DATKEYDESC, columns) == 4 && sizeof(DATKEYDESC) == 8);

// The last field ends at 45. The size is 48 whether the target aligns 64-bit integers to 4 or to 8
// bytes, since 48 is a multiple of both.
static_assert(offsetof(DATROWSCHEMA, hashValue2) == 8 && offsetof(DATROWSCHEMA, hashValue3) == 16);
static_assert(offsetof(DATROWSCHEMA, minRowLength) == 20 && offsetof(DATROWSCHEMA, maxRowLength) == 22);
static_assert(offsetof(DATROWSCHEMA, columnCount) == 24 && offsetof(DATROWSCHEMA, keyCount) == 25);
static_assert(offsetof(DATROWSCHEMA, columns) == 28 && offsetof(DATROWSCHEMA, keys) == 32);
static_assert(offsetof(DATROWSCHEMA, dataSetNameLength) == 36 && offsetof(DATROWSCHEMA, dataSetName) == 40);
static_assert(offsetof(DATROWSCHEMA, identifierColumn) == 44 && sizeof(DATROWSCHEMA) == 48);

static_assert(offsetof(DATTABLEINFO, encrypt) == 4 && offsetof(DATTABLEINFO, userFields) == 8);
static_assert(sizeof(DATTABLEINFO) == 12);

static_assert(offsetof(DATHDR, formatNumber) == 6 && offsetof(DATHDR, header8) == 8);
static_assert(offsetof(DATHDR, engine12) == 12 && offsetof(DATHDR, header16) == 16);
static_assert(offsetof(DATHDR, engine24) == 24 && offsetof(DATHDR, fileType) == 32);
static_assert(offsetof(DATHDR, header33) == 33 && offsetof(DATHDR, tableInfo) == 56);
// unused60 is declared only for 32-bit builds, where it fills the 4 bytes the shorter pointer
// leaves, keeping the header at 64.
static_assert(offsetof(DATHDR, unused60) == 60 && sizeof(DATHDR) == 64);

static_assert(offsetof(keydesc, partCount) == 2 && offsetof(keydesc, parts) == 4);
// 17 parts of 6 bytes after the first 4 give 4 + 102 = 106. The record holds no pointers, so these
// numbers match the 64-bit ones.
static_assert(offsetof(keydesc, keyLength) == 106 && sizeof(keydesc) == 120);
static_assert(offsetof(keydescset, keys) == 4 && sizeof(keydescset) == 8);

static_assert(offsetof(MEMSTREAM, bytes) == 4 && offsetof(MEMOMEM, stream) == 4);
// The one-byte count is followed by 3 bytes of padding before the pointer.
static_assert(offsetof(MEMOMEMSET, memos) == 4);
