// The schema blocks of a Ts file as they stand on disk, read under the
// file's lock for one call: block A (its slot table and names area are the
// handle's load, kept until close, since block A never changes) and the
// blocks reached from it through nextBlock, whose descriptors are re-read
// every time (other handles and processes add schemas to them).
//
// Everything read is checked before it is used: each nextBlock lies beyond
// the block that names it (so the chain ends), used slots stay within the
// capacity, and every name and definition lies inside its block's areas and
// the file. A chain that breaks any of these is malformed (171).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "file/ts_handle.h"
#include "format/header_format.h"

namespace zv::trans {

// One schema block of a chain.
struct SchemaBlock {
  uint64_t at = 0;  // file offset of its descriptor
  SchemaBlockDescriptor descriptor;
  // First byte past the room its areas may use: the end of the header for
  // blocks A and B, else the next block or the end of the room after it.
  uint64_t limit = 0;
  std::vector<SchemaSlot> slots;  // the used slots, in slot order
  std::vector<uint8_t> names;     // the whole names area

  const DescriptorBody& body() const { return descriptor.body; }
  uint64_t DefinitionAreaStart() const { return body().namesOffset + body().namesCapacity; }
  // The name of a used slot (checked when the block was read).
  std::string_view NameOf(const SchemaSlot& slot) const {
    return std::string_view(reinterpret_cast<const char*>(names.data()) + slot.nameOffset + 1, names[slot.nameOffset]);
  }
};

// Block A and the blocks after it, in chain order.
using SchemaChain = std::vector<SchemaBlock>;

// Brings the image's data start up to date from the file: blocks added
// before any item are taken into the reserved area after the header, so the
// data start moves past them; blocks of the chain that another writer left
// at the data start are stepped over too (the image's reserveLength then
// covers them, the one on disk goes to *reserveOnDisk when asked for). 0,
// the read's error, or 171 when section 1 on disk no longer matches the
// header the handle read.
uint32_t RefreshDataStart(TsHandle& handle, uint32_t* reserveOnDisk = nullptr);

// snapshotCount refreshed from the file into the handle's image (the value
// a rewrite last left there). 0 or the read's error.
uint32_t RefreshSnapshotCount(TsHandle& handle);

// The first loose item of the handle's file of `fileSize` bytes: the data
// start plus every snapshot record. The data start and snapshotCount are
// first refreshed from the file (the image keeps the values read). 0; 218
// when a snapshot record would end past the end of the file; or the read's
// error.
uint32_t FirstLooseItem(TsHandle& handle, uint64_t fileSize, uint64_t* offset);

// Block A of the handle's file (loaded into the image on first use).
uint32_t ReadBlockA(TsHandle& handle, SchemaBlock* out);

// The blocks after block A, following nextBlock from block A's descriptor
// as it is on disk now. 0, a read's error, or 171.
uint32_t ReadLaterBlocks(TsHandle& handle, SchemaChain* out);

// The definition record of a used slot: 0 and the bytes, a read's error,
// or 171 when the record does not lie inside the block.
uint32_t ReadDefinition(TsHandle& handle, const SchemaBlock& block, const SchemaSlot& slot,
                        std::vector<uint8_t>* bytes);

// The largest schema id in the chain (0 when it holds none).
uint32_t LargestSchemaId(const SchemaChain& chain);

// Reads the whole chain and checks every definition record in it, as a
// full listing does: 0 and the largest schema id, a read's error, or 171.
uint32_t CheckWholeChain(TsHandle& handle, uint32_t* largestId);

// For a header just written from a stream: checks its schema chain and
// sets the image's lastSchemaId and schemaIdCounter to the largest schema
// id in it, so that ids go on after the schemas it carries, as they do
// after a new header's. 0, a read's error, or 171.
uint32_t ContinueSchemaIds(TsHandle& handle);

}  // namespace zv::trans
