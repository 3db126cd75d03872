/* zvtrans_format.h: the offsets and rules of the Ts file format, for
 * programs that read Ts files or the bytes the readers hand out (an item
 * record in an ItemBuffer, the sections of a TsFileHeader) themselves. The
 * library reads and writes its files by these same definitions.
 *
 * zvtrans/FORMAT.md describes every record and rule. All integers are
 * little-endian and unaligned. Offsets named *_AT are from the start of the
 * record or section body named; the functions give the offsets that depend
 * on the lengths a file's header sections carry.
 */
#ifndef ZVTRANS_FORMAT_H_
#define ZVTRANS_FORMAT_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Items: head, payload prefix, trailer ------------------------------- */

/* The head of every item (and failure record): u32 payloadLength,
 * u8 entiretyType, u8 kind. Types 1 and 3 end the record with a trailer
 * that repeats the head; types 2 and 3 carry an id number. */
#define ZVTS_ITEM_HEAD_SIZE 6u
#define ZVTS_ITEM_TYPE_AT 4u
#define ZVTS_ITEM_KIND_AT 5u
/* Bit 7 of the kind: the item carries a note code. */
#define ZVTS_ITEM_NOTE_BIT 0x80u
/* The u64 id number of types 2 and 3: payload bytes 2 to 9, after the field
 * count and the flags, so record bytes 8 to 15. */
#define ZVTS_ITEM_ID_NUMBER_AT 8u

/* The kind without its note bit. */
static inline uint8_t zvTsBareKind(uint8_t kind) { return (uint8_t)(kind & (uint8_t)~ZVTS_ITEM_NOTE_BIT); }
static inline int zvTsHasTrailer(uint8_t entiretyType) { return entiretyType == 1 || entiretyType == 3; }
static inline int zvTsHasIdNumber(uint8_t entiretyType) { return entiretyType == 2 || entiretyType == 3; }
/* Head, payload and (types 1 and 3) trailer. */
static inline uint64_t zvTsRecordLength(uint32_t payloadLength, uint8_t entiretyType) {
  return (uint64_t)payloadLength + ZVTS_ITEM_HEAD_SIZE + (zvTsHasTrailer(entiretyType) ? ZVTS_ITEM_HEAD_SIZE : 0u);
}
/* The id number of a record of type 2 or 3 (its first 16 bytes). */
static inline uint64_t zvTsRecordIdNumber(const uint8_t* record) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | record[ZVTS_ITEM_ID_NUMBER_AT + (unsigned)i];
  return value;
}

/* ---- The header ----------------------------------------------------------- */

/* Section 1 is 56 bytes at offset 0; sections 2 (u16 length), 3 (u16
 * length), 4 (u32 length) and 5 (u32 length) follow it in that order, each
 * its length field and that many bytes. A file written by this library has
 * the lengths 18, 110 and 24; a reader takes the lengths the file carries. */
#define ZVTS_SECTION1_SIZE 56u

/* Where section 3 (the statistics) starts: its u16 length, then its body. */
static inline uint64_t zvTsStatisticsAt(uint16_t settingsLength) {
  return ZVTS_SECTION1_SIZE + 2u + (uint64_t)settingsLength;
}
/* Where section 5 (the schema directory) starts: its u32 length. */
static inline uint64_t zvTsSchemaDirectoryAt(uint16_t settingsLength, uint16_t statisticsLength,
                                             uint32_t section4Length) {
  return zvTsStatisticsAt(settingsLength) + 2u + statisticsLength + 4u + section4Length;
}
/* The first byte after header section 5. headerLength is section 1's first
 * field: the size of sections 1 to 5 minus 4. */
static inline uint64_t zvTsHeaderEnd(uint32_t headerLength) { return (uint64_t)headerLength + 4u; }
/* The first byte after the header and its reserved area (reserveLength,
 * section 1's field at offset 48): the snapshots and items start here. */
static inline uint64_t zvTsDataStart(uint32_t headerLength, uint32_t reserveLength) {
  return zvTsHeaderEnd(headerLength) + reserveLength;
}

/* Section 2's body (the settings the file was created with), u16 each. */
#define ZVTS_SETTINGS_LOG_SHARE_MODE_AT 4u
#define ZVTS_SETTINGS_FIXED_WORD_A_AT 6u
#define ZVTS_SETTINGS_FIXED_WORD_B_AT 10u
#define ZVTS_SETTINGS_ENTIRETY_MODE_AT 12u

/* Section 3's body (the statistics). The u32 fields are lastSchemaId,
 * snapshotCount, looseItemCount, lastItemKind and updateItemCount; the
 * others are u64. */
#define ZVTS_STATISTICS_LAST_SCHEMA_ID_AT 0u
#define ZVTS_STATISTICS_TABLE_ID_COUNTER_AT 6u
#define ZVTS_STATISTICS_GUARD_WORD_AT 14u /* reserved slot 1: the guard word of the counted fields */
#define ZVTS_STATISTICS_LAST_ITEM_ID_AT 22u
#define ZVTS_STATISTICS_SNAPSHOT_COUNT_AT 30u
#define ZVTS_STATISTICS_LOOSE_ITEM_COUNT_AT 34u
#define ZVTS_STATISTICS_LAST_MODIFIED_AT 38u
#define ZVTS_STATISTICS_LAST_ITEM_OFFSET_AT 46u
#define ZVTS_STATISTICS_LAST_ITEM_KIND_AT 54u
#define ZVTS_STATISTICS_UPDATE_ITEM_COUNT_AT 58u
#define ZVTS_STATISTICS_LAST_UPDATE_ITEM_ID_AT 62u
#define ZVTS_STATISTICS_LAST_PROCESS_START_ID_AT 70u
#define ZVTS_STATISTICS_SCHEMA_ID_COUNTER_AT 78u
#define ZVTS_STATISTICS_LAST_SCHEMA_ITEM_OFFSET_AT 86u
#define ZVTS_STATISTICS_GENERATION_AT 94u /* reserved slot 13: odd while the item area is rewritten */
#define ZVTS_STATISTICS_HISTORY1_AT 102u

/* A schema block descriptor (48 bytes, its u16 length 46 first). */
#define ZVTS_BLOCK_KIND_AT 4u          /* u16 */
#define ZVTS_BLOCK_USED_SLOTS_AT 6u    /* u16 */
#define ZVTS_BLOCK_SLOT_CAPACITY_AT 8u /* u32 */
#define ZVTS_BLOCK_NAMES_CAPACITY_AT 12u
#define ZVTS_BLOCK_DEFINITION_FREE_AT 16u
#define ZVTS_BLOCK_SLOT_TABLE_AT 24u /* u64 file offsets */
#define ZVTS_BLOCK_NAMES_AT 32u
#define ZVTS_BLOCK_NEXT_AT 40u

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZVTRANS_FORMAT_H_ */
