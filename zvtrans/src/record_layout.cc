// The records that cross the interface keep their field order and widths;
// these checks fail the build when one drifts. (The same offsets for 32-bit
// builds are checked in tests/layout32_zvtrans.cc.)
#include <cstddef>

#include "zvtrans.h"

namespace {

// Compares offsetof and sizeof of the records in zvtrans.h with fixed numbers while compiling, so
// nothing here runs. An offset check fails when a change ahead of the field moves it, and a size
// check catches growth at the tail, which no offset shows. The configuration records and SlotDesc
// are held to the same numbers at either pointer width. TransCache, InterlockFile, ItemStatistics
// and SchemaItemDef are checked against these numbers only when pointers have 64 bits.
static_assert(offsetof(TsConfig, comDbPath) == 0);
static_assert(offsetof(TsConfig, orvixFilePath) == 260);
static_assert(offsetof(TsConfig, logShareMode) == 520);
static_assert(offsetof(TsConfig, fixedWordA) == 522);
static_assert(offsetof(TsConfig, fixedWordB) == 524);
static_assert(offsetof(TsConfig, dateSuffix) == 526);
static_assert(offsetof(TsConfig, entiretyMode) == 528);
static_assert(offsetof(TsConfig, fixedSize) == 532);
static_assert(offsetof(TsConfig, logOpenTableEventMode) == 536);
static_assert(offsetof(TsConfig, tableEventFlags1) == 537);
static_assert(offsetof(TsConfig, tableEventFlags2) == 538);
static_assert(offsetof(TsConfig, tableEventFlags3) == 539);
static_assert(offsetof(TsConfig, rowEventFlags) == 540);
static_assert(offsetof(TsConfig, eventSetting6) == 541);
static_assert(offsetof(TsConfig, eventSetting7) == 542);
// The settings one byte apart end with 542, and this field starts at 544, a multiple of four,
// instead of 543.
static_assert(offsetof(TsConfig, outputToExternalFile) == 544);
static_assert(offsetof(TsConfig, compressMode) == 548);
static_assert(offsetof(TsConfig, pageSize) == 552);
static_assert(offsetof(TsConfig, reserved) == 556);
static_assert(offsetof(TsConfig, readWithoutLock) == 588);
static_assert(offsetof(TsConfig, enableDatFileMapping) == 589);
static_assert(offsetof(TsConfig, datFileMappingSize) == 592);
static_assert(sizeof(TsConfig) == 596);

// The first six fields keep the spacing they have in TsConfig from 520 on: fixedSize is at 12 here
// and at 532 = 520 + 12 there.
static_assert(offsetof(TsGlobalCfg, logShareMode) == 0);
static_assert(offsetof(TsGlobalCfg, fixedWordA) == 2);
static_assert(offsetof(TsGlobalCfg, fixedWordB) == 4);
static_assert(offsetof(TsGlobalCfg, dateSuffix) == 6);
static_assert(offsetof(TsGlobalCfg, entiretyMode) == 8);
static_assert(offsetof(TsGlobalCfg, fixedSize) == 12);
static_assert(offsetof(TsGlobalCfg, deferHeaderUpdate) == 16);
static_assert(offsetof(TsGlobalCfg, openExclusive) == 17);
static_assert(offsetof(TsGlobalCfg, readWithoutLock) == 18);
static_assert(sizeof(TsGlobalCfg) == 20);

// Same spacing as the tail of TsConfig from 588 on: 588 + 4 = 592 for the mapping size, and 588 +
// 8 = 596 for the end.
static_assert(offsetof(TsCommonCfg, readWithoutLock) == 0);
static_assert(offsetof(TsCommonCfg, enableDatFileMapping) == 1);
static_assert(offsetof(TsCommonCfg, datFileMappingSize) == 4);
static_assert(sizeof(TsCommonCfg) == 8);

// An odd size rules out any member that needs alignment above one byte, since a size is a multiple
// of its alignment.
static_assert(sizeof(TsTBGlobalCfg) == 7);
static_assert(offsetof(TsTBGlobalCfg, rowEventFlags) == 4);
static_assert(offsetof(TsTBGlobalCfg, eventSetting7) == 6);

static_assert(sizeof(SlotDesc) == 8);
static_assert(offsetof(SlotDesc, slotOffset) == 4);

#if UINTPTR_MAX == UINT64_MAX
// 64-bit builds: the pointer fields keep the whole pointer.
static_assert(offsetof(TransCache, logBasePath) == 596);
// 596 is sizeof(TsConfig), and logBasePath has 260 bytes from there, as much as each path in
// TsConfig: 596 + 260 = 856, already a multiple of eight.
static_assert(offsetof(TransCache, schemaCache1) == 856);
static_assert(offsetof(TransCache, schemaCache2) == 864);
static_assert(offsetof(TransCache, interlock) == 872);
static_assert(offsetof(TransCache, reserved1) == 880);
static_assert(offsetof(TransCache, writerWords) == 884);
static_assert(offsetof(TransCache, autoLog) == 896);
static_assert(offsetof(TransCache, reserved2) == 904);

static_assert(offsetof(InterlockFile, fileHandle) == 0);
static_assert(offsetof(InterlockFile, ownsHandle) == 8);
// ownsHandle starts at 8, but the next handle waits for the eight-byte boundary at 16.
static_assert(offsetof(InterlockFile, mappingHandle) == 16);
static_assert(offsetof(InterlockFile, view) == 24);
static_assert(offsetof(InterlockFile, mapSize) == 32);
static_assert(offsetof(InterlockFile, slots) == 40);
static_assert(offsetof(InterlockFile, slotCount) == 48);

static_assert(offsetof(ItemStatistics, looseItemCount) == 0);
static_assert(offsetof(ItemStatistics, itemOffset) == 8);
static_assert(offsetof(ItemStatistics, itemKind) == 16);
static_assert(offsetof(ItemStatistics, updateItemCount) == 20);
static_assert(offsetof(ItemStatistics, itemIdNumber) == 24);
static_assert(offsetof(ItemStatistics, processStartValue) == 32);
static_assert(offsetof(ItemStatistics, schemaItemOffset) == 40);

static_assert(offsetof(SchemaItemDef, schemaId) == 0);
static_assert(offsetof(SchemaItemDef, name) == 8);
static_assert(offsetof(SchemaItemDef, data) == 16);
static_assert(offsetof(SchemaItemDef, dataLength) == 24);
static_assert(offsetof(SchemaItemDef, expectedOffset) == 32);
// The size is also the stride of an array of these, so element 2 starts at byte 80.
static_assert(sizeof(SchemaItemDef) == 40);
#endif

}  // namespace
