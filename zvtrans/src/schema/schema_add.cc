#include "schema/schema_add.h"

#include <algorithm>
#include <cstring>

#include "base/export_guard.h"
#include "cache/schema_cache.h"
#include "file/schema_chain.h"
#include "format/byte_codec.h"
#include "format/header_format.h"
#include "lock/handle_lock.h"

namespace zv::trans {
namespace {

// Where reserveLength sits in section 1, and nextBlock in a descriptor.
constexpr uint64_t kReserveLengthAt = FieldOffset(&FileSection1::reserveLength);
constexpr uint64_t kNextBlockAt = sizeof(uint16_t) + FieldOffset(&DescriptorBody::nextBlock);

struct Schema {
  std::string_view name;
  std::span<const uint8_t> definition;
};

// Where a schema goes in a block.
struct Placement {
  uint32_t id = 0;
  uint32_t nameOffset = 0;
  uint64_t definitionOffset = 0;
};

uint32_t WriteBytes(TsHandle& handle, uint64_t at, std::span<const uint8_t> bytes) {
  return handle.file.WriteAt(at, bytes.data(), static_cast<uint32_t>(bytes.size())) < 0 ? handle.last_os_error()
                                                                                        : ZVTS_OK;
}

// The id that follows the last schema before block `index` of the chain.
uint32_t IdAfterEarlierBlocks(const SchemaChain& chain, size_t index) {
  for (size_t i = index; i-- > 0;) {
    if (!chain[i].slots.empty()) return chain[i].slots.back().schemaId + 1;
  }
  return 1;
}

// Places the schema after the block's last one: 0, 131 when the block is
// full (block A always is: it keeps the schemas the file was created with),
// or 171 when the block's own figures do not fit its room.
uint32_t Place(TsHandle& handle, const SchemaChain& chain, size_t index, const Schema& schema, Placement* out) {
  if (index == 0) return ZVTS_SCHEMA_BLOCK_FULL;
  const SchemaBlock& block = chain[index];
  const DescriptorBody& d = block.body();
  if (block.slots.empty()) {
    *out = Placement{IdAfterEarlierBlocks(chain, index), 0, block.DefinitionAreaStart()};
  } else {
    const SchemaSlot& last = block.slots.back();
    std::vector<uint8_t> definition;
    if (const uint32_t rc = ReadDefinition(handle, block, last, &definition); rc != ZVTS_OK) return rc;
    *out = Placement{last.schemaId + 1, last.nameOffset + 1 + block.names[last.nameOffset],
                     last.definitionOffset + 2 + definition.size()};
  }
  const uint64_t definitionBytes = 2 + schema.definition.size();
  // usedSlots is a u16: a block of more slots is full at 65,535 all the same.
  const bool slotsFull = d.usedSlots >= d.slotCapacity || d.usedSlots == UINT16_MAX;
  if (slotsFull || uint64_t{out->nameOffset} + 1 + schema.name.size() > d.namesCapacity ||
      definitionBytes > d.definitionFree) {
    return ZVTS_SCHEMA_BLOCK_FULL;
  }
  // Room the descriptor claims but the block does not have would reach into
  // whatever follows it.
  if (out->definitionOffset > block.limit || definitionBytes > block.limit - out->definitionOffset) {
    return ZVTS_MALFORMED;
  }
  return ZVTS_OK;
}

// A new, empty block for a file of these options at `at`.
SchemaBlock NewBlock(const TsGlobalCfg& options, uint64_t at) {
  SchemaBlock block;
  block.at = at;
  DescriptorBody& d = block.descriptor.body;
  d.blockKind = 2;
  d.slotCapacity = BlockSlotsFor(options.logShareMode);
  d.namesCapacity = kNameBytesPerSlot * d.slotCapacity;
  d.definitionFree = std::max(options.fixedSize, kMinDefinitionArea);
  d.slotTableOffset = at + kDescriptorSize;
  d.namesOffset = d.slotTableOffset + uint64_t{SchemaSlot::kSize} * d.slotCapacity;
  block.names.assign(d.namesCapacity, 0);
  block.limit = block.DefinitionAreaStart() + d.definitionFree;
  return block;
}

// Appends a new block at the end of the file and links it after the last
// block of the chain. Only a file without items takes one: the block then
// lies where the data would start, and the reserved area after the header
// grows over it (and over blocks another writer left before it), so the
// data start moves past it and no item scanner ever reads it. 131 when the
// file holds items or the new block could not take the schema either; a
// write that fails leaves the file as it was.
uint32_t AppendBlock(TsHandle& handle, SchemaChain& chain, const Schema& schema, uint32_t reserveOnDisk) {
  TsHeaderImage& image = *handle.header;
  uint64_t end = 0;
  if (!handle.file.Size(&end)) return handle.last_os_error();
  if (end != image.DataStart()) return ZVTS_SCHEMA_BLOCK_FULL;
  SchemaBlock block = NewBlock(handle.options, end);
  const DescriptorBody& d = block.body();
  const uint64_t size = block.limit - end;
  const uint64_t reserve = uint64_t{image.section1.reserveLength} + size;
  if (d.slotCapacity == 0 || schema.name.size() + 1 > d.namesCapacity ||
      schema.definition.size() + 2 > d.definitionFree || reserve > UINT32_MAX) {
    return ZVTS_SCHEMA_BLOCK_FULL;
  }
  SchemaBlock& last = chain.back();
  if (last.descriptor.length != DescriptorBody::kSize) return ZVTS_MALFORMED;  // no nextBlock to link through
  std::vector<uint8_t> bytes = Encode(block.descriptor);
  bytes.resize(static_cast<size_t>(size), 0);
  auto undo = [&](uint32_t rc, bool reserveWritten) {
    if (reserveWritten) {
      uint8_t old[4];
      PutU32(old, reserveOnDisk);
      WriteBytes(handle, kReserveLengthAt, old);
    }
    handle.file.SetEnd(end);
    return rc;
  };
  if (const uint32_t rc = WriteBytes(handle, end, bytes); rc != ZVTS_OK) return undo(rc, false);
  uint8_t word[8];
  PutU32(word, static_cast<uint32_t>(reserve));
  if (const uint32_t rc = WriteBytes(handle, kReserveLengthAt, std::span<const uint8_t>(word, 4)); rc != ZVTS_OK) {
    return undo(rc, false);
  }
  PutU64(word, end);
  if (const uint32_t rc = WriteBytes(handle, last.at + kNextBlockAt, word); rc != ZVTS_OK) return undo(rc, true);
  image.section1.reserveLength = static_cast<uint32_t>(reserve);
  last.descriptor.body.nextBlock = end;
  chain.push_back(std::move(block));
  return ZVTS_OK;
}

// Writes the schema into the last block: its name, definition and slot into
// room no reader looks at yet, lastSchemaId, and last the descriptor, whose
// usedSlots makes them count. Until that write the schema is not stored
// (a failure leaves the chain as it was), and nothing fails after it.
uint32_t StoreIn(TsHandle& handle, SchemaBlock& block, const Schema& schema, const Placement& at) {
  DescriptorBody& d = block.descriptor.body;
  std::vector<uint8_t> name;
  ByteWriter nameEntry(name);
  nameEntry(static_cast<uint8_t>(schema.name.size()));
  nameEntry.Bytes(schema.name);
  std::vector<uint8_t> definition;
  ByteWriter definitionRecord(definition);
  definitionRecord(static_cast<uint16_t>(schema.definition.size()));
  definitionRecord.Bytes(schema.definition);
  const std::vector<uint8_t> slot = Encode(SchemaSlot{at.id, at.nameOffset, at.definitionOffset});
  TsHeaderImage& image = *handle.header;
  uint8_t id[4];
  PutU32(id, at.id);
  SchemaBlockDescriptor updated = block.descriptor;
  updated.body.usedSlots = static_cast<uint16_t>(d.usedSlots + 1);
  updated.body.definitionFree = d.definitionFree - static_cast<uint32_t>(definition.size());
  const struct {
    uint64_t at;
    std::span<const uint8_t> bytes;
  } writes[] = {
      {d.namesOffset + at.nameOffset, name},
      {at.definitionOffset, definition},
      {d.slotTableOffset + uint64_t{SchemaSlot::kSize} * d.usedSlots, slot},
      {image.StatisticsBodyOffset(), id},
  };
  for (const auto& write : writes) {
    if (const uint32_t rc = WriteBytes(handle, write.at, write.bytes); rc != ZVTS_OK) return rc;
  }
  image.statistics.body.lastSchemaId = at.id;
  if (const uint32_t rc = WriteBytes(handle, block.at, Encode(updated)); rc != ZVTS_OK) return rc;
  block.descriptor = updated;
  if (block.at == image.at.blockB) image.blockB = updated;
  return ZVTS_OK;
}

// Stores the schema in the handle's file (under its exclusive lock).
uint32_t StoreSchema(TsHandle& handle, const Schema& schema, uint32_t* id) {
  if (handle.header->empty()) return ZVTS_INVALID_ARGUMENT;  // no schema directory yet
  uint32_t reserveOnDisk = 0;
  if (const uint32_t rc = RefreshDataStart(handle, &reserveOnDisk); rc != ZVTS_OK) return rc;
  SchemaChain chain(1);
  if (const uint32_t rc = ReadBlockA(handle, &chain.front()); rc != ZVTS_OK) return rc;
  SchemaChain later;
  if (const uint32_t rc = ReadLaterBlocks(handle, &later); rc != ZVTS_OK) return rc;
  std::move(later.begin(), later.end(), std::back_inserter(chain));
  Placement at;
  uint32_t rc = Place(handle, chain, chain.size() - 1, schema, &at);
  if (rc == ZVTS_SCHEMA_BLOCK_FULL) {
    if ((rc = AppendBlock(handle, chain, schema, reserveOnDisk)) != ZVTS_OK) return rc;
    rc = Place(handle, chain, chain.size() - 1, schema, &at);
  }
  if (rc != ZVTS_OK) return rc;
  if ((rc = StoreIn(handle, chain.back(), schema, at)) != ZVTS_OK) return rc;
  *id = at.id;
  return ZVTS_OK;
}

}  // namespace

uint32_t AddSchema(TsHandle* handle, SchemaDef* schema) {
  if (schema == nullptr || schema->name == nullptr || schema->definition == nullptr || schema->definitionLength == 0) {
    return ZVTS_INVALID_ARGUMENT;
  }
  const size_t nameLength = strnlen(schema->name, kMaxSchemaName + 1);
  if (nameLength == 0 || nameLength > kMaxSchemaName) return ZVTS_INVALID_ARGUMENT;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  // Blocks after A belong to the automatic log when the handle has one.
  TsHandle& store = handle->autoLog != nullptr && handle->autoLog != handle ? *handle->autoLog : *handle;
  const Schema added{std::string_view(schema->name, nameLength),
                     std::span<const uint8_t>(schema->definition, schema->definitionLength)};
  uint32_t id = 0;
  uint32_t unlocked = ZVTS_OK;
  {
    HandleLock lock(store, true);
    if (lock.result() != ZVTS_OK) return lock.result();
    if (const uint32_t rc = StoreSchema(store, added, &id); rc != ZVTS_OK) return rc;
    unlocked = lock.Release();
  }
  schema->id = id;
  // The schema is stored: a name the cache already holds (an earlier schema
  // of that name) or a process without a transaction cache is no failure.
  const uint32_t cached = InsertSchema(handle->path_text(), schema);
  if (cached != ZVTS_OK && cached != ZVTS_EXISTS && cached != ZVTS_NO_HANDLE) return cached;
  return unlocked;
}

}  // namespace zv::trans
