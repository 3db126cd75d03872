// The header of a Ts file: its five sections, the schema block descriptors
// and slots of section 5, the image a handle keeps of it, and the layout of
// a new file's header. Every field and rule is described in
// zvtrans/FORMAT.md ("Ts file layout" and the sections after it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "format/record_codec.h"
#include "zvtrans.h"
#include "zvtrans_format.h"

namespace zv::trans {

// How much of a file the header reader looks at.
inline constexpr size_t kHeaderReadSize = 1024;

// ---- Header section 1 (offsets 0 to 55) -------------------------------------

struct FileSection1 {
  static constexpr size_t kSize = 56;
  uint32_t headerLength = 0;  // sections 1 to 5 minus 4
  uint32_t magic = kTsMagic;
  std::array<char, 32> fileName{};
  uint64_t created = 0;
  uint32_t reserveLength = 0;
  // The reserved word, which holds the writers' word while processes use the
  // file (lock/writers_first.h): 0 in a file at rest.
  uint32_t writersWaiting = 0;

  template <class Io, class Self>
  static constexpr void Fields(Io& io, Self& r) {
    io(r.headerLength);
    io(r.magic);
    io(r.fileName);
    io(r.created);
    io(r.reserveLength);
    io(r.writersWaiting);
  }
};

// The writers' word: how many processes wait for the exclusive lock.
inline constexpr uint64_t kWritersWordAt = FieldOffset(&FileSection1::writersWaiting);

// ---- Header section 2: the settings the file was created with --------------

struct SettingsBody {
  static constexpr size_t kSize = 18;
  uint16_t reserved0 = 0;
  uint16_t reserved1 = 0;
  uint16_t logShareMode = 0;
  uint16_t fixedWordA = 0;
  uint16_t reserved2 = 0;
  uint16_t fixedWordB = 0;
  uint16_t entiretyMode = 0;
  // The reserved word, which holds the last item's length while processes
  // with the interlock append (statistics/counted_check.h): 0 in a new file.
  uint32_t lastItemLength = 0;

  template <class Io, class Self>
  static constexpr void Fields(Io& io, Self& r) {
    io(r.reserved0);
    io(r.reserved1);
    io(r.logShareMode);
    io(r.fixedWordA);
    io(r.reserved2);
    io(r.fixedWordB);
    io(r.entiretyMode);
    io(r.lastItemLength);
  }
};
using SettingsSection = LengthPrefixed<SettingsBody, uint16_t>;

// The last item's length word: section 2 starts right after section 1, and
// only a full section 2 holds the word.
inline constexpr uint64_t kLastItemLengthAt =
    FileSection1::kSize + sizeof(uint16_t) + FieldOffset(&SettingsBody::lastItemLength);

// ---- Header section 3: the statistics (the interlock maps these bytes) -----

struct StatisticsBody {
  static constexpr size_t kSize = 110;
  uint32_t lastSchemaId = 0;
  uint16_t reserved = 0;
  uint64_t tableIdCounter = 0;  // slot 0
  uint64_t slot1 = 0;           // slot 1 (reserved)
  uint64_t lastItemId = 0;      // slot 2
  uint32_t snapshotCount = 0;   // slot 3
  uint32_t looseItemCount = 0;  // slot 4
  uint64_t lastModified = 0;    // slot 5
  uint64_t lastItemOffset = 0;  // slot 6
  uint32_t lastItemKind = 0;    // slot 7
  uint32_t updateItemCount = 0; // slot 8
  uint64_t lastUpdateItemId = 0;     // slot 9
  uint64_t lastProcessStartId = 0;   // slot 10
  uint64_t schemaIdCounter = 0;      // slot 11
  uint64_t lastSchemaItemOffset = 0; // slot 12
  uint64_t slot13 = 0;               // slot 13 (reserved)
  uint64_t history1 = 0;             // slot 14

  template <class Io, class Self>
  static constexpr void Fields(Io& io, Self& r) {
    io(r.lastSchemaId);
    io(r.reserved);
    io(r.tableIdCounter);
    io(r.slot1);
    io(r.lastItemId);
    io(r.snapshotCount);
    io(r.looseItemCount);
    io(r.lastModified);
    io(r.lastItemOffset);
    io(r.lastItemKind);
    io(r.updateItemCount);
    io(r.lastUpdateItemId);
    io(r.lastProcessStartId);
    io(r.schemaIdCounter);
    io(r.lastSchemaItemOffset);
    io(r.slot13);
    io(r.history1);
  }
};
using StatisticsSection = LengthPrefixed<StatisticsBody, uint16_t>;

// The counters of section 3 that are interlock slots, in slot order: slot
// type (0: 64-bit, 1: 32-bit) and offset within the section's body.
struct StatisticsSlotField {
  uint32_t type;
  uint32_t bodyOffset;
  uint32_t width() const { return type == 0 ? 8 : 4; }
};
template <class Member>
constexpr StatisticsSlotField SlotOf(Member StatisticsBody::*member) {
  return StatisticsSlotField{sizeof(Member) == 8 ? 0u : 1u, static_cast<uint32_t>(FieldOffset(member))};
}
inline constexpr std::array<StatisticsSlotField, 15> kStatisticsSlots = {{
    SlotOf(&StatisticsBody::tableIdCounter),
    SlotOf(&StatisticsBody::slot1),
    SlotOf(&StatisticsBody::lastItemId),
    SlotOf(&StatisticsBody::snapshotCount),
    SlotOf(&StatisticsBody::looseItemCount),
    SlotOf(&StatisticsBody::lastModified),
    SlotOf(&StatisticsBody::lastItemOffset),
    SlotOf(&StatisticsBody::lastItemKind),
    SlotOf(&StatisticsBody::updateItemCount),
    SlotOf(&StatisticsBody::lastUpdateItemId),
    SlotOf(&StatisticsBody::lastProcessStartId),
    SlotOf(&StatisticsBody::schemaIdCounter),
    SlotOf(&StatisticsBody::lastSchemaItemOffset),
    SlotOf(&StatisticsBody::slot13),
    SlotOf(&StatisticsBody::history1),
}};
inline constexpr int kSlotTableId = 0;
inline constexpr int kSlotReserved = 1;
inline constexpr int kSlotItemId = 2;
inline constexpr int kSlotSnapshotCount = 3;
inline constexpr int kSlotLooseItems = 4;
inline constexpr int kSlotLastModified = 5;
inline constexpr int kSlotLastItemOffset = 6;
inline constexpr int kSlotLastItemKind = 7;
inline constexpr int kSlotUpdateItems = 8;
inline constexpr int kSlotLastUpdateItemId = 9;
inline constexpr int kSlotProcessStart = 10;
inline constexpr int kSlotSchemaId = 11;
inline constexpr int kSlotLastSchemaItem = 12;
inline constexpr int kSlotReserved13 = 13;
inline constexpr int kSlotHistory1 = 14;

// ---- Header section 4 ----------------------------------------------------------

struct Section4Body {
  static constexpr size_t kSize = 24;
  uint32_t value = 1;
  std::array<uint8_t, 20> rest{};

  template <class Io, class Self>
  static constexpr void Fields(Io& io, Self& r) {
    io(r.value);
    io(r.rest);
  }
};
using Section4 = LengthPrefixed<Section4Body, uint32_t>;

// ---- Schema blocks ---------------------------------------------------------------

struct DescriptorBody {
  static constexpr size_t kSize = 46;
  uint16_t reserved0 = 0;
  uint16_t blockKind = 0;  // 1 for block A, 2 for every other block
  uint16_t usedSlots = 0;
  uint32_t slotCapacity = 0;
  uint32_t namesCapacity = 0;
  uint32_t definitionFree = 0;
  uint32_t reserved1 = 0;
  uint64_t slotTableOffset = 0;
  uint64_t namesOffset = 0;
  uint64_t nextBlock = 0;

  template <class Io, class Self>
  static constexpr void Fields(Io& io, Self& r) {
    io(r.reserved0);
    io(r.blockKind);
    io(r.usedSlots);
    io(r.slotCapacity);
    io(r.namesCapacity);
    io(r.definitionFree);
    io(r.reserved1);
    io(r.slotTableOffset);
    io(r.namesOffset);
    io(r.nextBlock);
  }
};
// The 48-byte descriptor of a schema block (u16 length 46 + body).
using SchemaBlockDescriptor = LengthPrefixed<DescriptorBody, uint16_t>;
inline constexpr size_t kDescriptorSize = SchemaBlockDescriptor::kMaxSize;

struct SchemaSlot {
  static constexpr size_t kSize = 16;
  uint32_t schemaId = 0;
  uint32_t nameOffset = 0;        // from the block's namesOffset
  uint64_t definitionOffset = 0;  // absolute file offset

  template <class Io, class Self>
  static constexpr void Fields(Io& io, Self& r) {
    io(r.schemaId);
    io(r.nameOffset);
    io(r.definitionOffset);
  }
};

// ---- The whole header ---------------------------------------------------------------

// Section 5 after its length: a reserved u32 and the two descriptors
// (section 5's length counts these bytes and the areas of blocks A and B).
inline constexpr uint32_t kSection5FixedSize = sizeof(uint32_t) + 2 * kDescriptorSize;

// Where each part of the header starts in the file; the defaults are those
// of sections of the usual lengths (18, 110, 24). Sections are read in
// order, so a section shorter than usual moves everything after it.
struct HeaderOffsets {
  uint64_t settings = FileSection1::kSize;
  uint64_t statistics = settings + SettingsSection::kMaxSize;
  uint64_t section4 = statistics + StatisticsSection::kMaxSize;
  uint64_t section5 = section4 + Section4::kMaxSize;
  uint64_t blockA = section5 + 2 * sizeof(uint32_t);
  uint64_t blockB = blockA + kDescriptorSize;
  // The first byte after both descriptors: block A's areas in a new file.
  uint64_t areas = blockB + kDescriptorSize;
};

// A Ts file's header as held by a handle.
struct TsHeaderImage {
  FileSection1 section1;
  SettingsSection settings;
  StatisticsSection statistics;
  Section4 section4;
  uint32_t section5Length = 0;  // the rest of section 5 after this field
  uint32_t section5Reserved = 0;
  SchemaBlockDescriptor blockA;
  SchemaBlockDescriptor blockB;
  HeaderOffsets at;

  // Block A's slot table and names area, loaded on first use and kept.
  bool blockALoaded = false;
  std::vector<SchemaSlot> blockASlots;
  std::vector<uint8_t> blockANames;

  // A file without a header yet (an empty file).
  bool empty() const { return section1.headerLength == 0; }
  // First byte after section 5, and after the header and the reserved area
  // (snapshots and items).
  uint64_t HeaderEnd() const { return zvTsHeaderEnd(section1.headerLength); }
  uint64_t DataStart() const { return zvTsDataStart(section1.headerLength, section1.reserveLength); }
  // The first byte of section 3's body, where the slot counters are.
  uint64_t StatisticsBodyOffset() const { return at.statistics + sizeof(uint16_t); }
};

// The image a handle starts from before its file is read: the creation
// defaults with the opener's settings, no header yet.
TsHeaderImage DefaultHeaderImage(const TsGlobalCfg& options);

// Parses the first bytes of a file (up to kHeaderReadSize, read from
// offset 0) of `fileSize` bytes into *image. No bytes in an empty file give
// an image without header (0). A file is new only when it is empty; any
// other file must carry a well-formed header: 171 when it is shorter than
// 56 bytes, its magic is wrong, a section length exceeds its limit or runs
// past the bytes read, or the lengths disagree with each other or with the
// file size.
uint32_t ParseHeader(std::span<const uint8_t> bytes, uint64_t fileSize, TsHeaderImage* image);

// Sections 1 to 4, the head of section 5 and both descriptors, laid out at
// the image's offsets (320 bytes for a header of the usual lengths).
std::vector<uint8_t> EncodeHeaderPrefix(const TsHeaderImage& image);

// Section 3 as it stands in the file: its length and body (2 + L3 bytes, to
// be written at image.at.statistics).
std::vector<uint8_t> EncodeStatistics(const TsHeaderImage& image);

// Longest schema name: its length is one byte.
inline constexpr size_t kMaxSchemaName = 255;

// Every schema block but A (block B at creation, the blocks added later):
// 20 slots, none in a file whose logShareMode is 2 (it keeps no schemas of
// its own), and 32 bytes of names per slot. Blocks added later have room
// for at least kMinDefinitionArea bytes of definitions.
inline constexpr uint32_t kBlockSlots = 20;
inline constexpr uint16_t kNoOwnSchemasShareMode = 2;
inline constexpr uint32_t kNameBytesPerSlot = 32;
inline constexpr uint32_t kMinDefinitionArea = 10240;
inline uint32_t BlockSlotsFor(uint16_t logShareMode) { return logShareMode == kNoOwnSchemasShareMode ? 0 : kBlockSlots; }

// One initial schema of a new file.
struct NewSchema {
  std::string_view name;
  std::span<const uint8_t> definition;
};

// Lays out the header of a new file: block A holds `schemas` with ids 1 to n,
// block B has room for later ones; *bytes is the whole header (headerLength
// + 4 bytes, block B's areas zero). 102 when a name does not fit its length
// byte or a definition its u16 length; 116 when the header would not fit the
// 32-bit lengths.
uint32_t LayOutNewHeader(std::span<const NewSchema> schemas, const TsGlobalCfg& options, std::string_view fileName,
                         uint64_t created, TsHeaderImage* image, std::vector<uint8_t>* bytes);

}  // namespace zv::trans
