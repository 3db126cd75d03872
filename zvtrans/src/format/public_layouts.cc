// The records that cross the interface keep their field order and widths;
// these checks fail the build when one drifts. (The same offsets for 32-bit
// builds are checked in tests/layout32_zvtrans.cc.)
#include <cstddef>

#include "format/snapshot_format.h"
#include "zvtrans.h"

namespace {

// Callers outside this library read these records at fixed offsets, so a failing check means the
// struct has to go back to the number, not the number to the struct. Each of the two paths has
// room for 260 bytes: 0 + 260 = 260 and 260 + 260 = 520.
static_assert(offsetof(TsConfig, comDbPath) == 0);
static_assert(offsetof(TsConfig, orvixFilePath) == 260);
static_assert(offsetof(TsConfig, logShareMode) == 520);
static_assert(offsetof(TsConfig, fixedWordA) == 522);
static_assert(offsetof(TsConfig, fixedWordB) == 524);
static_assert(offsetof(TsConfig, dateSuffix) == 526);
static_assert(offsetof(TsConfig, entiretyMode) == 528);
static_assert(offsetof(TsConfig, fixedSize) == 532);
// From here to 542 the settings sit one byte apart. outputToExternalFile then starts at 544, a
// multiple of 4, so byte 543 lies before it.
static_assert(offsetof(TsConfig, logOpenTableEventMode) == 536);
static_assert(offsetof(TsConfig, tableEventFlags1) == 537);
static_assert(offsetof(TsConfig, tableEventFlags2) == 538);
static_assert(offsetof(TsConfig, tableEventFlags3) == 539);
static_assert(offsetof(TsConfig, rowEventFlags) == 540);
static_assert(offsetof(TsConfig, eventSetting6) == 541);
static_assert(offsetof(TsConfig, eventSetting7) == 542);
static_assert(offsetof(TsConfig, outputToExternalFile) == 544);
static_assert(offsetof(TsConfig, compressMode) == 548);
static_assert(offsetof(TsConfig, pageSize) == 552);
// The 32 bytes from 556 to 587 hold readWithoutLock at 588. A field carved out of them must shrink
// reserved by its own width, or every later offset moves.
static_assert(offsetof(TsConfig, reserved) == 556);
static_assert(offsetof(TsConfig, readWithoutLock) == 588);
static_assert(offsetof(TsConfig, enableDatFileMapping) == 589);
static_assert(offsetof(TsConfig, datFileMappingSize) == 592);
// 592 + 4 = 596, with no padding at the end. In 64-bit builds TransCache counts on this total,
// since its logBasePath starts at 596.
static_assert(sizeof(TsConfig) == 596);

// Up to fixedSize this repeats a stretch of TsConfig, each offset being the one there minus 520:
// dateSuffix is 526 - 520 = 6 and fixedSize 532 - 520 = 12.
static_assert(offsetof(TsGlobalCfg, logShareMode) == 0);
static_assert(offsetof(TsGlobalCfg, fixedWordA) == 2);
static_assert(offsetof(TsGlobalCfg, fixedWordB) == 4);
static_assert(offsetof(TsGlobalCfg, dateSuffix) == 6);
static_assert(offsetof(TsGlobalCfg, entiretyMode) == 8);
static_assert(offsetof(TsGlobalCfg, fixedSize) == 12);
// The match with TsConfig ends here: 520 + 16 = 536 is logOpenTableEventMode there. A block copy
// between the two records may therefore cover the first 16 bytes at most.
static_assert(offsetof(TsGlobalCfg, deferHeaderUpdate) == 16);
static_assert(offsetof(TsGlobalCfg, openExclusive) == 17);
static_assert(offsetof(TsGlobalCfg, readWithoutLock) == 18);
static_assert(sizeof(TsGlobalCfg) == 20);

// The same layout as the tail of TsConfig, less 588: 589 gives 1, 592 gives 4 and the end at 596
// gives 8.
static_assert(offsetof(TsCommonCfg, readWithoutLock) == 0);
static_assert(offsetof(TsCommonCfg, enableDatFileMapping) == 1);
static_assert(offsetof(TsCommonCfg, datFileMappingSize) == 4);
static_assert(sizeof(TsCommonCfg) == 8);

// Mirrors the byte settings of TsConfig from 536 on: rowEventFlags is 540 - 536 = 4. An odd size
// of 7 is possible only while every field has alignment 1, so a wider field would break this
// check.
static_assert(sizeof(TsTBGlobalCfg) == 7);
static_assert(offsetof(TsTBGlobalCfg, rowEventFlags) == 4);
static_assert(offsetof(TsTBGlobalCfg, eventSetting7) == 6);

// Two halves of 4 bytes, so entry n of an array of these starts at 8 * n and its slotOffset at 8 *
// n + 4.
static_assert(sizeof(SlotDesc) == 8);
static_assert(offsetof(SlotDesc, slotOffset) == 4);

#if UINTPTR_MAX == UINT64_MAX
// 64-bit builds: the pointer fields keep the whole pointer.
static_assert(offsetof(TransCache, logBasePath) == 596);
// 596 + 260 = 856 is already a multiple of 8, so schemaCache1 follows logBasePath without a gap. A
// path buffer of another length would move all the fields below.
static_assert(offsetof(TransCache, schemaCache1) == 856);
static_assert(offsetof(TransCache, schemaCache2) == 864);
static_assert(offsetof(TransCache, interlock) == 872);
static_assert(offsetof(TransCache, reserved1) == 880);
static_assert(offsetof(TransCache, writerWords) == 884);
static_assert(offsetof(TransCache, autoLog) == 896);
static_assert(offsetof(TransCache, reserved2) == 904);

static_assert(offsetof(InterlockFile, fileHandle) == 0);
static_assert(offsetof(InterlockFile, ownsHandle) == 8);
static_assert(offsetof(InterlockFile, mappingHandle) == 16);
static_assert(offsetof(InterlockFile, view) == 24);
static_assert(offsetof(InterlockFile, mapSize) == 32);
// These two belong together: CounterOf in count_guard.cc compares a slot number with slotCount
// before it indexes slots.
static_assert(offsetof(InterlockFile, slots) == 40);
static_assert(offsetof(InterlockFile, slotCount) == 48);

// zvUpdateInterlockFile receives this record as a plain integer address for kind 11 and casts it,
// so the compiler cannot compare the caller's layout with this one.
static_assert(offsetof(ItemStatistics, looseItemCount) == 0);
static_assert(offsetof(ItemStatistics, itemOffset) == 8);
// itemKind and updateItemCount share the 8 bytes from 16 to 23, which puts itemIdNumber at 24
// without padding.
static_assert(offsetof(ItemStatistics, itemKind) == 16);
static_assert(offsetof(ItemStatistics, updateItemCount) == 20);
static_assert(offsetof(ItemStatistics, itemIdNumber) == 24);
static_assert(offsetof(ItemStatistics, processStartValue) == 32);
static_assert(offsetof(ItemStatistics, schemaItemOffset) == 40);

// The records of the readers and steps.
static_assert(offsetof(ItemBuffer, payloadLength) == 0);
static_assert(offsetof(ItemBuffer, entiretyType) == 4);
// The odd offset works only for a field of alignment 1: a 2-byte kind would move to 6 and a 4-byte
// one to 8, pushing record further on.
static_assert(offsetof(ItemBuffer, kind) == 5);
static_assert(offsetof(ItemBuffer, record) == 8);
static_assert(offsetof(ItemBuffer, reserved) == 16);
static_assert(offsetof(ItemBuffer, id) == 32);
static_assert(offsetof(ItemBuffer, available) == 40);
static_assert(offsetof(ItemBuffer, length) == 44);
static_assert(offsetof(ItemBuffer, recordBorrowed) == 48);
// The size is rounded up to a multiple of 8 after recordBorrowed at 48, so the record field stays
// aligned in an array of buffers.
static_assert(sizeof(ItemBuffer) == 56);
static_assert(offsetof(ItemContent, itemIdNumber) == 8);
static_assert(offsetof(ItemContent, ticks) == 24);
static_assert(offsetof(ItemContent, kind) == 32);
static_assert(offsetof(ItemContent, noteCode) == 36);
static_assert(offsetof(ItemContent, directoryName) == 40);
static_assert(offsetof(ItemContent, fileName) == 48);
static_assert(offsetof(ItemContent, className) == 56);
static_assert(offsetof(ItemContent, threadId) == 64);
static_assert(offsetof(ItemContent, processId) == 68);
static_assert(offsetof(ItemContent, reserved2) == 72);
static_assert(offsetof(ItemContent, tableId) == 88);
static_assert(offsetof(ItemContent, classId) == 96);
static_assert(offsetof(ItemContent, tablePosition) == 104);
static_assert(offsetof(ItemContent, counter1) == 112);
static_assert(offsetof(ItemContent, counter2) == 116);
static_assert(offsetof(ItemContent, id) == 120);
static_assert(offsetof(ItemContent, payloadLength) == 128);
static_assert(offsetof(ItemContent, entiretyType) == 132);
static_assert(offsetof(ItemContent, fieldCount) == 136);
static_assert(offsetof(ItemContent, flags) == 140);
// trailer and data each take 8 bytes and are followed by their lengths. dataOwned fits into the 4
// bytes left after dataLength (176 + 4 = 180), which lets the record end at 184.
static_assert(offsetof(ItemContent, trailer) == 144);
static_assert(offsetof(ItemContent, trailerLength) == 152);
static_assert(offsetof(ItemContent, noteText) == 160);
static_assert(offsetof(ItemContent, data) == 168);
static_assert(offsetof(ItemContent, dataLength) == 176);
static_assert(offsetof(ItemContent, dataOwned) == 180);
static_assert(sizeof(ItemContent) == 184);
// Both filters keep their own field behind 8 leading bytes and total 16.
static_assert(offsetof(TableFilter, tableId) == 8);
static_assert(sizeof(TableFilter) == 16);
static_assert(offsetof(KindFilter, value) == 8);
static_assert(sizeof(KindFilter) == 16);
static_assert(offsetof(StepPosition, next) == 8);
static_assert(offsetof(StepPosition, first) == 16);
static_assert(sizeof(StepPosition) == 24);
static_assert(offsetof(PageCursor, restart) == 1);
static_assert(offsetof(PageCursor, entryCount) == 4);
static_assert(offsetof(PageCursor, filled) == 8);
static_assert(offsetof(PageCursor, iterator) == 16);
static_assert(offsetof(PageCursor, lastEntryOffset) == 24);
static_assert(offsetof(PageCursor, buffer) == 32);
static_assert(offsetof(PageCursor, bufferCapacity) == 40);
static_assert(offsetof(PageCursor, filledCopy) == 44);
static_assert(offsetof(PageCursor, offsetTable) == 48);
static_assert(offsetof(PageCursor, offsetTableCapacity) == 56);
static_assert(offsetof(PageCursor, offsetTableLength) == 60);
static_assert(offsetof(PageCursor, filePosition) == 64);
static_assert(sizeof(PageCursor) == 72);
static_assert(offsetof(TsFileHeader, created) == 40);
static_assert(offsetof(TsFileHeader, reserveLength) == 48);
// Each length stands directly before its body: 2 bytes for settings (56 + 2 = 58) and statistics
// (80 + 2 = 82), 4 bytes for section4 (192 + 4 = 196).
static_assert(offsetof(TsFileHeader, settingsLength) == 56);
static_assert(offsetof(TsFileHeader, settings) == 58);
static_assert(offsetof(TsFileHeader, statisticsLength) == 80);
static_assert(offsetof(TsFileHeader, statistics) == 82);
static_assert(offsetof(TsFileHeader, section4Length) == 192);
static_assert(offsetof(TsFileHeader, section4) == 196);
static_assert(offsetof(TsFileHeader, section5Length) == 224);
static_assert(offsetof(TsFileHeader, section5Reserved) == 228);
// Two blocks of 48 bytes, 232 + 48 = 280 and 280 + 48 = 328. reservedPointers fills another 48 up
// to 376.
static_assert(offsetof(TsFileHeader, blockA) == 232);
static_assert(offsetof(TsFileHeader, blockB) == 280);
static_assert(offsetof(TsFileHeader, reservedPointers) == 328);
static_assert(sizeof(TsFileHeader) == 376);
static_assert(offsetof(SchemaItemDef, schemaId) == 0);
static_assert(offsetof(SchemaItemDef, name) == 8);
static_assert(offsetof(SchemaItemDef, data) == 16);
static_assert(offsetof(SchemaItemDef, dataLength) == 24);
static_assert(offsetof(SchemaItemDef, expectedOffset) == 32);
static_assert(sizeof(SchemaItemDef) == 40);
#endif

}  // namespace

// The snapshot records.
static_assert(offsetof(SnapshotOptions, pageSize) == 8);
// These checks stand outside the 64-bit condition, so they bind 32-bit builds too: the 8-byte
// steps have to come from the declarations, not from the size of a pointer.
static_assert(offsetof(SnapshotOptions, name) == 16);
static_assert(sizeof(SnapshotOptions) == 24);
static_assert(offsetof(SnapshotHeader, name) == 16);
static_assert(offsetof(SnapshotHeader, created) == 48);
static_assert(offsetof(SnapshotHeader, itemCount) == 60);
// The unqualified name is the public record, the qualified one the stored form. Equal sizes show
// that the public record has no padding: 16 + 32 + 8 + 4 + 4 = 64.
static_assert(sizeof(SnapshotHeader) == zv::trans::SnapshotHeader::kSize);
static_assert(sizeof(SnapshotPageHeader) == zv::trans::PageHeader::kSize);
static_assert(offsetof(SnapshotPosition, reserved0) == 64);
static_assert(offsetof(SnapshotPosition, offset) == 72);
static_assert(sizeof(SnapshotPosition) == 88);
static_assert(offsetof(SnapshotCursor, file) == 8);
static_assert(offsetof(SnapshotCursor, readPosition) == 16);
static_assert(offsetof(SnapshotCursor, pageBuffer) == 24);
static_assert(offsetof(SnapshotCursor, pageBufferCapacity) == 32);
static_assert(offsetof(SnapshotCursor, pageHeader) == 40);
// pageHeader takes the 16 bytes of a page header, 40 + 16 = 56.
static_assert(offsetof(SnapshotCursor, pageData) == 56);
static_assert(offsetof(SnapshotCursor, pageDataOffset) == 64);
static_assert(offsetof(SnapshotCursor, pageDataCapacity) == 72);
static_assert(offsetof(SnapshotCursor, itemOffset) == 80);
static_assert(offsetof(SnapshotCursor, nextItemOffset) == 84);
static_assert(sizeof(SnapshotCursor) == 88);
