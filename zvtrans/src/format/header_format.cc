/*
 * Turns the header of a Ts file into an image and back, and lays out the header of a new file.
 * Parsing goes through the sections in order and notes where each begins, then checks the stated
 * lengths against each other and the file size. A new header is planned in the other direction:
 * sizes first, then the offsets that follow from them, then the bytes. The assertions at the top
 * tie the field lists to their stated sizes and to the public offsets.
 */
#include "format/header_format.h"

#include <limits>

namespace zv::trans {

// A field added to a list without changing its kSize, or the reverse, stops the build here.
static_assert(SizeMatchesFields<FileSection1>());
static_assert(SizeMatchesFields<SettingsBody>());
static_assert(SizeMatchesFields<StatisticsBody>());
static_assert(SizeMatchesFields<Section4Body>());
static_assert(SizeMatchesFields<DescriptorBody>());
static_assert(kDescriptorSize == 48);
// With the usual lengths: 56 + 20 + 112 + 28 = 216 for section 5, then 8 bytes of words and two
// 48-byte descriptors up to 320.
static_assert(HeaderOffsets{}.section5 == 216 && HeaderOffsets{}.areas == 320);
static_assert(SizeMatchesFields<SchemaSlot>());

// The offsets the public format header gives readers are those of the
// field lists above.
static_assert(ZVTS_SECTION1_SIZE == FileSection1::kSize);
// Settings and statistics offsets count from the section's body, after its u16 length, unlike the
// block offsets further down.
static_assert(ZVTS_SETTINGS_LOG_SHARE_MODE_AT == FieldOffset(&SettingsBody::logShareMode));
static_assert(ZVTS_SETTINGS_FIXED_WORD_A_AT == FieldOffset(&SettingsBody::fixedWordA));
static_assert(ZVTS_SETTINGS_FIXED_WORD_B_AT == FieldOffset(&SettingsBody::fixedWordB));
static_assert(ZVTS_SETTINGS_ENTIRETY_MODE_AT == FieldOffset(&SettingsBody::entiretyMode));
static_assert(ZVTS_STATISTICS_LAST_SCHEMA_ID_AT == FieldOffset(&StatisticsBody::lastSchemaId));
static_assert(ZVTS_STATISTICS_TABLE_ID_COUNTER_AT == FieldOffset(&StatisticsBody::tableIdCounter));
static_assert(ZVTS_STATISTICS_GUARD_WORD_AT == FieldOffset(&StatisticsBody::slot1));
static_assert(ZVTS_STATISTICS_LAST_ITEM_ID_AT == FieldOffset(&StatisticsBody::lastItemId));
static_assert(ZVTS_STATISTICS_SNAPSHOT_COUNT_AT == FieldOffset(&StatisticsBody::snapshotCount));
static_assert(ZVTS_STATISTICS_LOOSE_ITEM_COUNT_AT == FieldOffset(&StatisticsBody::looseItemCount));
static_assert(ZVTS_STATISTICS_LAST_MODIFIED_AT == FieldOffset(&StatisticsBody::lastModified));
static_assert(ZVTS_STATISTICS_LAST_ITEM_OFFSET_AT == FieldOffset(&StatisticsBody::lastItemOffset));
static_assert(ZVTS_STATISTICS_LAST_ITEM_KIND_AT == FieldOffset(&StatisticsBody::lastItemKind));
static_assert(ZVTS_STATISTICS_UPDATE_ITEM_COUNT_AT == FieldOffset(&StatisticsBody::updateItemCount));
static_assert(ZVTS_STATISTICS_LAST_UPDATE_ITEM_ID_AT == FieldOffset(&StatisticsBody::lastUpdateItemId));
static_assert(ZVTS_STATISTICS_LAST_PROCESS_START_ID_AT == FieldOffset(&StatisticsBody::lastProcessStartId));
static_assert(ZVTS_STATISTICS_SCHEMA_ID_COUNTER_AT == FieldOffset(&StatisticsBody::schemaIdCounter));
static_assert(ZVTS_STATISTICS_LAST_SCHEMA_ITEM_OFFSET_AT == FieldOffset(&StatisticsBody::lastSchemaItemOffset));
// The generation word is the field the list calls slot13, so that field cannot move without
// breaking readers of the public offsets.
static_assert(ZVTS_STATISTICS_GENERATION_AT == FieldOffset(&StatisticsBody::slot13));
static_assert(ZVTS_STATISTICS_HISTORY1_AT == FieldOffset(&StatisticsBody::history1));
// The descriptor's offsets count its u16 length.
constexpr size_t kDescriptorBodyAt = sizeof(uint16_t);
static_assert(ZVTS_BLOCK_KIND_AT == kDescriptorBodyAt + FieldOffset(&DescriptorBody::blockKind));
static_assert(ZVTS_BLOCK_USED_SLOTS_AT == kDescriptorBodyAt + FieldOffset(&DescriptorBody::usedSlots));
static_assert(ZVTS_BLOCK_SLOT_CAPACITY_AT == kDescriptorBodyAt + FieldOffset(&DescriptorBody::slotCapacity));
static_assert(ZVTS_BLOCK_NAMES_CAPACITY_AT == kDescriptorBodyAt + FieldOffset(&DescriptorBody::namesCapacity));
static_assert(ZVTS_BLOCK_DEFINITION_FREE_AT == kDescriptorBodyAt + FieldOffset(&DescriptorBody::definitionFree));
static_assert(ZVTS_BLOCK_SLOT_TABLE_AT == kDescriptorBodyAt + FieldOffset(&DescriptorBody::slotTableOffset));
static_assert(ZVTS_BLOCK_NAMES_AT == kDescriptorBodyAt + FieldOffset(&DescriptorBody::namesOffset));
static_assert(ZVTS_BLOCK_NEXT_AT == kDescriptorBodyAt + FieldOffset(&DescriptorBody::nextBlock));

TsHeaderImage DefaultHeaderImage(const TsGlobalCfg& options) {
  TsHeaderImage image;
  // A length of 0 is what makes empty() true.
  image.section1.headerLength = 0;
  image.settings.body.logShareMode = options.logShareMode;
  image.settings.body.fixedWordA = options.fixedWordA;
  image.settings.body.fixedWordB = options.fixedWordB;
  image.settings.body.entiretyMode = options.entiretyMode;
  return image;
}

uint32_t ParseHeader(std::span<const uint8_t> bytes, uint64_t fileSize, TsHeaderImage* image) {
  if (bytes.empty()) {
    // No bytes from a file that has some is an error, not a new file.
    if (fileSize != 0) return ZVTS_MALFORMED;
    // Only this field changes, so the settings the image was started with stay in place.
    image->section1.headerLength = 0;
    return ZVTS_OK;
  }
  if (bytes.size() < FileSection1::kSize) return ZVTS_MALFORMED;
  // Decoding into a local image leaves the caller's untouched when any later step fails.
  TsHeaderImage parsed;
  ByteReader reader(bytes);
  if (!DecodeFrom(reader, &parsed.section1) || parsed.section1.magic != kTsMagic) return ZVTS_MALFORMED;
  parsed.at.settings = reader.position();
  if (!DecodeFrom(reader, &parsed.settings)) return ZVTS_MALFORMED;
  // Taken from the reader because lengths may vary: a settings body of 14 bytes instead of 18 puts
  // the statistics at 72, not 76.
  parsed.at.statistics = reader.position();
  if (!DecodeFrom(reader, &parsed.statistics)) return ZVTS_MALFORMED;
  parsed.at.section4 = reader.position();
  if (!DecodeFrom(reader, &parsed.section4)) return ZVTS_MALFORMED;
  parsed.at.section5 = reader.position();
  reader(parsed.section5Length);
  reader(parsed.section5Reserved);
  parsed.at.blockA = reader.position();
  if (!reader.ok() || !DecodeFrom(reader, &parsed.blockA)) return ZVTS_MALFORMED;
  parsed.at.blockB = reader.position();
  if (!DecodeFrom(reader, &parsed.blockB)) return ZVTS_MALFORMED;

  // The lengths must agree: the descriptors lie inside section 5, the
  // sections inside the header, and the header inside the file.
  const uint64_t consumed = reader.position();
  // The 4 is the length field itself, which section5Length leaves out: a section at 216 with
  // length 1060 ends at 1280.
  const uint64_t section5End = parsed.at.section5 + 4 + static_cast<uint64_t>(parsed.section5Length);
  const uint64_t headerEnd = parsed.HeaderEnd();
  if (section5End < consumed || headerEnd < consumed || parsed.DataStart() > fileSize) return ZVTS_MALFORMED;

  *image = std::move(parsed);
  return ZVTS_OK;
}

// Writes the parts back to back without looking at image.at, so they land at those offsets only
// while each section keeps the length they were computed from.
std::vector<uint8_t> EncodeHeaderPrefix(const TsHeaderImage& image) {
  std::vector<uint8_t> out;
  ByteWriter writer(out);
  EncodeTo(writer, image.section1);
  EncodeTo(writer, image.settings);
  EncodeTo(writer, image.statistics);
  EncodeTo(writer, image.section4);
  writer(image.section5Length);
  writer(image.section5Reserved);
  EncodeTo(writer, image.blockA);
  EncodeTo(writer, image.blockB);
  return out;
}

std::vector<uint8_t> EncodeStatistics(const TsHeaderImage& image) { return Encode(image.statistics); }

uint32_t LayOutNewHeader(std::span<const NewSchema> schemas, const TsGlobalCfg& options, std::string_view fileName,
                         uint64_t created, TsHeaderImage* image, std::vector<uint8_t>* bytes) {
  // The count has to fit the descriptor's 16-bit usedSlots.
  if (schemas.size() > std::numeric_limits<uint16_t>::max()) return ZVTS_INVALID_ARGUMENT;
  const auto n = static_cast<uint32_t>(schemas.size());
  // Summed in 64 bits: 65535 definitions of the greatest length already take 65535 * 65537 =
  // 4294967295 bytes, and names and slots would wrap a 32-bit sum before the size check below.
  uint64_t namesCapacity = 0;
  uint64_t definitionsSize = 0;
  for (const NewSchema& schema : schemas) {
    if (schema.name.size() > kMaxSchemaName || schema.definition.size() > std::numeric_limits<uint16_t>::max()) {
      return ZVTS_INVALID_ARGUMENT;
    }
    namesCapacity += 1 + schema.name.size();
    definitionsSize += 2 + schema.definition.size();
  }
  // One schema named "abc" with a 10-byte definition needs 16 + 4 + 12 = 32 bytes.
  const uint64_t areaA = uint64_t{SchemaSlot::kSize} * n + namesCapacity + definitionsSize;
  // With 20 slots and a fixedSize of 0, block B's areas take 320 + 640 = 960 bytes.
  const uint32_t capacityB = BlockSlotsFor(options.logShareMode);
  const uint64_t areaB = uint64_t{SchemaSlot::kSize} * capacityB + uint64_t{kNameBytesPerSlot} * capacityB +
                         options.fixedSize;
  const uint64_t section5Length = kSection5FixedSize + areaA + areaB;
  TsHeaderImage laid = DefaultHeaderImage(options);
  // The header's size minus 4 is what section 1 records, in 32 bits.
  if (laid.at.section5 + section5Length > std::numeric_limits<uint32_t>::max()) return ZVTS_OUT_OF_MEMORY;

  // For the "abc" example, block A's slots start at 320, its names at 336, its definitions at 340,
  // and block B's slots at 352.
  const uint64_t areasStart = laid.at.areas;  // block A's areas follow the descriptors
  DescriptorBody& a = laid.blockA.body;
  a.blockKind = 1;
  a.usedSlots = static_cast<uint16_t>(n);
  a.slotCapacity = n;
  a.namesCapacity = static_cast<uint32_t>(namesCapacity);
  // Block A is sized exactly for the initial schemas, with no spare slot, name byte or definition
  // byte.
  a.definitionFree = 0;
  a.slotTableOffset = areasStart;
  a.namesOffset = areasStart + uint64_t{SchemaSlot::kSize} * n;
  // The link is the file offset of the next block's descriptor, not of its areas; 0 in block B
  // ends the chain.
  a.nextBlock = laid.at.blockB;
  DescriptorBody& b = laid.blockB.body;
  b.blockKind = 2;
  b.slotCapacity = capacityB;
  b.namesCapacity = kNameBytesPerSlot * capacityB;
  b.definitionFree = options.fixedSize;
  b.slotTableOffset = areasStart + areaA;
  b.namesOffset = b.slotTableOffset + uint64_t{SchemaSlot::kSize} * capacityB;
  b.nextBlock = 0;
  laid.section5Length = static_cast<uint32_t>(section5Length);
  // Leaves out 4 bytes of the header: without schemas and with a 960-byte area B it is 216 + 1060
  // = 1276 for 1280 bytes.
  laid.section1.headerLength = static_cast<uint32_t>(laid.at.section5 + section5Length);
  laid.section1.created = created;
  SetName(laid.section1.fileName, fileName);
  // Ids 1 to n are taken by the initial schemas, so both counters start at n.
  laid.statistics.body.lastSchemaId = n;
  laid.statistics.body.schemaIdCounter = n;

  std::vector<uint8_t> names;
  std::vector<uint8_t> definitions;
  // Definitions follow the names area directly, and this offset must advance exactly as the
  // definitions buffer grows.
  uint64_t definitionOffset = a.namesOffset + a.namesCapacity;
  laid.blockASlots.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const NewSchema& schema = schemas[i];
    // The name offset is relative to the names area and points at the length byte, so it is taken
    // before the name is appended; the definition offset is absolute. A schema after "abc" gets 4
    // and 352.
    laid.blockASlots.push_back(SchemaSlot{i + 1, static_cast<uint32_t>(names.size()), definitionOffset});
    names.push_back(static_cast<uint8_t>(schema.name.size()));
    names.insert(names.end(), schema.name.begin(), schema.name.end());
    ByteWriter definition(definitions);
    definition(static_cast<uint16_t>(schema.definition.size()));
    definition.Bytes(schema.definition);
    definitionOffset += 2 + schema.definition.size();
  }
  // Copied, not moved, because the names are still to be written below.
  laid.blockANames = names;
  // The slots and names are already in the image, so first use need not load them from the file.
  laid.blockALoaded = true;

  std::vector<uint8_t> out = EncodeHeaderPrefix(laid);
  ByteWriter writer(out);
  for (const SchemaSlot& slot : laid.blockASlots) EncodeTo(writer, slot);
  writer.Bytes(std::span<const uint8_t>(names));
  writer.Bytes(std::span<const uint8_t>(definitions));
  // reserveLength still has its default of 0 here, so the bytes end at headerLength + 4.
  writer.Zeros(areaB + laid.section1.reserveLength);
  *image = std::move(laid);
  *bytes = std::move(out);
  return ZVTS_OK;
}

}  // namespace zv::trans
