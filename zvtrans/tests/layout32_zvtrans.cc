// Field offsets of the interface records on 32-bit builds, where pointers
// are 4 bytes (compiled with g++ -m32 -fsyntax-only by
// scripts/check-32bit-layouts.sh).
#include <cstddef>

// The layout check compiles with this library's include directories only.
#include "../../zvdstree/include/zvdstree.h"
#include "zvtrans.h"

// Pointer size decides most offsets below, so a 64-bit compile stops here with a clear message
// beside the many offset mismatches.
static_assert(sizeof(void*) == 4, "this file checks the 32-bit layouts");

// Only chosen fields are pinned, and the size pins the end: a field that grows anywhere before 520
// moves this offset and those after it.
static_assert(offsetof(TsConfig, logShareMode) == 520);
static_assert(offsetof(TsConfig, fixedSize) == 532);
static_assert(offsetof(TsConfig, outputToExternalFile) == 544);
static_assert(offsetof(TsConfig, readWithoutLock) == 588);
static_assert(offsetof(TsConfig, datFileMappingSize) == 592);
static_assert(sizeof(TsConfig) == 596);
static_assert(offsetof(TsGlobalCfg, fixedSize) == 12);
static_assert(offsetof(TsGlobalCfg, deferHeaderUpdate) == 16);
// Directly after deferHeaderUpdate at 16, so that field is a single byte; the record is then
// filled up to 20.
static_assert(offsetof(TsGlobalCfg, openExclusive) == 17);
static_assert(sizeof(TsGlobalCfg) == 20);
static_assert(offsetof(TsCommonCfg, datFileMappingSize) == 4);
static_assert(sizeof(TsCommonCfg) == 8);
// An odd size is possible only if no member needs more than one-byte alignment, because a size is
// always a multiple of the alignment.
static_assert(sizeof(TsTBGlobalCfg) == 7);

// The same number as sizeof(TsConfig) above. The path area then runs 260 bytes, up to 856.
static_assert(offsetof(TransCache, logBasePath) == 596);
static_assert(offsetof(TransCache, schemaCache1) == 856);
static_assert(offsetof(TransCache, schemaCache2) == 860);
static_assert(offsetof(TransCache, interlock) == 864);
static_assert(offsetof(TransCache, reserved1) == 868);
static_assert(offsetof(TransCache, writerWords) == 872);
// writerWords takes the eight bytes from 872, which puts autoLog at 880; autoLog and reserved2
// fill the last eight bytes of the 888.
static_assert(offsetof(TransCache, autoLog) == 880);
static_assert(offsetof(TransCache, reserved2) == 884);
static_assert(sizeof(TransCache) == 888);

static_assert(offsetof(SlotDesc, slotOffset) == 4);
static_assert(offsetof(InterlockSpec, fileHandle) == 4);
// From fileHandle on, the fields advance in steps of four, with handles and pointers no wider than
// the counts. The same records have other offsets on a 64-bit build.
static_assert(offsetof(InterlockSpec, mapSize) == 8);
static_assert(offsetof(InterlockSpec, slots) == 12);
static_assert(offsetof(InterlockSpec, slotCount) == 16);
static_assert(offsetof(InterlockSlot, address) == 4);
static_assert(offsetof(InterlockFile, ownsHandle) == 4);
static_assert(offsetof(InterlockFile, mappingHandle) == 8);
static_assert(offsetof(InterlockFile, view) == 12);
static_assert(offsetof(InterlockFile, mapSize) == 16);
static_assert(offsetof(InterlockFile, slots) == 20);
static_assert(offsetof(InterlockFile, slotCount) == 24);

static_assert(offsetof(SchemaDef, name) == 4);
static_assert(offsetof(SchemaDef, definition) == 8);
static_assert(offsetof(SchemaDef, definitionLength) == 12);
static_assert(offsetof(SchemaDef, reserved) == 16);
// The reserved part starts at 16, so eight bytes remain after the three fields and the leading
// one.
static_assert(sizeof(SchemaDef) == 24);
static_assert(offsetof(SchemaNode, next) == 4);
static_assert(offsetof(SchemaList, first) == 4);
static_assert(offsetof(SchemaList, last) == 8);
static_assert(offsetof(SchemaCacheEntry, fileCounter) == 4);
static_assert(offsetof(SchemaItemDef, name) == 4);
static_assert(offsetof(SchemaItemDef, data) == 8);
static_assert(offsetof(SchemaItemDef, dataLength) == 12);
static_assert(offsetof(SchemaItemDef, expectedOffset) == 16);
static_assert(sizeof(SchemaItemDef) == 24);
static_assert(offsetof(SchemaCache, shared) == 2);
static_assert(offsetof(SchemaCache, pool) == 4);
// The pool is embedded at offset 4, so what follows is written relative to its size and stays
// right if MemPool grows. A pool of 28 bytes would put the lock at 32, the tree at 36 and
// entryCount at 40.
static_assert(offsetof(SchemaCache, lock) == 4 + sizeof(MemPool));
static_assert(offsetof(SchemaCache, tree) == 8 + sizeof(MemPool));
static_assert(offsetof(SchemaCache, entryCount) == 12 + sizeof(MemPool));
// No field precedes the pool's worth of bytes here, unlike in SchemaCache, so the extra 4 is
// absent.
static_assert(offsetof(TableCache, tree) == sizeof(MemPool));
static_assert(offsetof(TableCache, count) == 4 + sizeof(MemPool));

// The records of the readers and steps.
static_assert(offsetof(ItemBuffer, payloadLength) == 0);
static_assert(offsetof(ItemBuffer, entiretyType) == 4);
// entiretyType is one byte wide, since this field starts right behind it; the next field begins at
// 8.
static_assert(offsetof(ItemBuffer, kind) == 5);
static_assert(offsetof(ItemBuffer, record) == 8);
static_assert(offsetof(ItemBuffer, reserved) == 12);
// The reserved area covers the twelve bytes from 12 to 24. On x86, g++ -m32 aligns an eight-byte
// integer in a struct to four bytes only, so alignment alone would not bring a field to a multiple
// of eight.
static_assert(offsetof(ItemBuffer, id) == 24);
static_assert(offsetof(ItemBuffer, available) == 32);
static_assert(offsetof(ItemBuffer, length) == 36);
static_assert(offsetof(ItemBuffer, recordBorrowed) == 40);
static_assert(offsetof(ItemContent, itemIdNumber) == 8);
static_assert(offsetof(ItemContent, ticks) == 24);
static_assert(offsetof(ItemContent, kind) == 32);
static_assert(offsetof(ItemContent, noteCode) == 36);
static_assert(offsetof(ItemContent, directoryName) == 40);
static_assert(offsetof(ItemContent, fileName) == 44);
static_assert(offsetof(ItemContent, className) == 48);
static_assert(offsetof(ItemContent, threadId) == 52);
static_assert(offsetof(ItemContent, processId) == 56);
static_assert(offsetof(ItemContent, reserved2) == 60);
// Again twelve bytes of reserve, 60 to 72, come before this field and keep it on a multiple of
// eight.
static_assert(offsetof(ItemContent, tableId) == 72);
static_assert(offsetof(ItemContent, classId) == 80);
static_assert(offsetof(ItemContent, tablePosition) == 88);
static_assert(offsetof(ItemContent, counter1) == 96);
static_assert(offsetof(ItemContent, counter2) == 100);
static_assert(offsetof(ItemContent, id) == 104);
static_assert(offsetof(ItemContent, payloadLength) == 112);
// The next field starts at 120, so this one has up to four bytes, where ItemBuffer gives it one.
static_assert(offsetof(ItemContent, entiretyType) == 116);
static_assert(offsetof(ItemContent, fieldCount) == 120);
static_assert(offsetof(ItemContent, flags) == 124);
static_assert(offsetof(ItemContent, trailer) == 128);
static_assert(offsetof(ItemContent, trailerLength) == 132);
static_assert(offsetof(ItemContent, noteText) == 136);
static_assert(offsetof(ItemContent, data) == 140);
static_assert(offsetof(ItemContent, dataLength) == 144);
static_assert(offsetof(ItemContent, dataOwned) == 148);
static_assert(offsetof(TableFilter, tableId) == 4);
static_assert(sizeof(TableFilter) == 8);
static_assert(offsetof(KindFilter, value) == 4);
static_assert(sizeof(KindFilter) == 8);
static_assert(offsetof(StepPosition, next) == 8);
static_assert(offsetof(StepPosition, first) == 16);
// Three fields of eight bytes each, with nothing between or after them.
static_assert(sizeof(StepPosition) == 24);
static_assert(offsetof(PageCursor, restart) == 1);
static_assert(offsetof(PageCursor, entryCount) == 4);
static_assert(offsetof(PageCursor, filled) == 8);
static_assert(offsetof(PageCursor, iterator) == 16);
static_assert(offsetof(PageCursor, lastEntryOffset) == 24);
static_assert(offsetof(PageCursor, buffer) == 32);
static_assert(offsetof(PageCursor, bufferCapacity) == 36);
static_assert(offsetof(PageCursor, filledCopy) == 40);
static_assert(offsetof(PageCursor, offsetTable) == 44);
static_assert(offsetof(PageCursor, offsetTableCapacity) == 48);
static_assert(offsetof(PageCursor, offsetTableLength) == 52);
static_assert(offsetof(PageCursor, filePosition) == 56);
static_assert(offsetof(TsFileHeader, created) == 40);
static_assert(offsetof(TsFileHeader, reserveLength) == 48);
static_assert(offsetof(TsFileHeader, settingsLength) == 56);
static_assert(offsetof(TsFileHeader, settings) == 58);
// This is the layout in memory, not in the file: the header bytes built in open_test.cc have the
// statistics length at 76 and the section 5 length at 216, against 80 and 224 here. File bytes
// therefore cannot be copied over this record in one piece.
static_assert(offsetof(TsFileHeader, statisticsLength) == 80);
static_assert(offsetof(TsFileHeader, statistics) == 82);
static_assert(offsetof(TsFileHeader, section4Length) == 192);
static_assert(offsetof(TsFileHeader, section4) == 196);
static_assert(offsetof(TsFileHeader, section5Length) == 224);
static_assert(offsetof(TsFileHeader, section5Reserved) == 228);
static_assert(offsetof(TsFileHeader, blockA) == 232);
// Each block descriptor takes 48 bytes, 232 to 280 and 280 to 328, as many as in the file.
static_assert(offsetof(TsFileHeader, blockB) == 280);
static_assert(offsetof(TsFileHeader, reservedPointers) == 328);
// The 24 bytes after 328 belong to reservedPointers, so its size depends on the target as well.
static_assert(sizeof(TsFileHeader) == 352);
