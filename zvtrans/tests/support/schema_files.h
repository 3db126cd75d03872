// Helpers of the schema-store tests: Ts files opened with initial schemas,
// schemas added by name, and the little-endian fields of a file's bytes
// read at hand-computed offsets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "format/byte_codec.h"
#include "ts_fixture.h"
#include "zvtrans.h"

namespace zv::trans::testing {

struct NamedSchema {
  std::string name;
  std::vector<uint8_t> definition;
};

// A definition of 3 to 9 bytes that differs per number.
inline std::vector<uint8_t> DefinitionFor(uint32_t n) {
  std::vector<uint8_t> bytes(3 + n % 7);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(n * 31 + i);
  return bytes;
}

// Opens (creating) path with the initial schemas; null on failure.
inline TsHandle* OpenWithSchemas(const std::string& path, const std::vector<NamedSchema>& initial,
                                 const TsGlobalCfg& options = DefaultOptions()) {
  std::vector<SchemaDef> defs(initial.size());
  std::vector<SchemaNode> nodes(initial.size());
  for (size_t i = 0; i < initial.size(); ++i) {
    defs[i].name = const_cast<char*>(initial[i].name.c_str());
    defs[i].definition = const_cast<uint8_t*>(initial[i].definition.data());
    defs[i].definitionLength = static_cast<uint16_t>(initial[i].definition.size());
    nodes[i].schema = &defs[i];
    nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
  }
  SchemaList list{static_cast<uint32_t>(nodes.size()), nodes.empty() ? nullptr : &nodes.front(),
                  nodes.empty() ? nullptr : &nodes.back()};
  uint32_t error = 0;
  TsHandle* handle = zvTsOpen(path.c_str(), &list, &options, &error);
  EXPECT_NE(handle, nullptr) << "open failed with " << error;
  return handle;
}

inline void Close(TsHandle*& handle) {
  uint32_t error = 0;
  if (handle != nullptr) {
    EXPECT_EQ(zvTsClose(&handle, &error), 0u);
  }
}

// Adds one schema; *id receives its id.
inline uint32_t AddNamed(TsHandle* handle, const std::string& name, const std::vector<uint8_t>& definition,
                         uint32_t* id = nullptr) {
  SchemaDef schema{};
  schema.name = const_cast<char*>(name.c_str());
  schema.definition = const_cast<uint8_t*>(definition.data());
  schema.definitionLength = static_cast<uint16_t>(definition.size());
  const uint32_t rc = zvTsAddSchema(handle, &schema);
  if (id != nullptr) *id = schema.id;
  return rc;
}

// The field at `at` (out_of_range when it runs past the bytes).
inline uint16_t U16At(const std::vector<uint8_t>& bytes, uint64_t at) {
  (void)bytes.at(at + 1);
  return GetU16(&bytes[at]);
}
inline uint32_t U32At(const std::vector<uint8_t>& bytes, uint64_t at) {
  (void)bytes.at(at + 3);
  return GetU32(&bytes[at]);
}
inline uint64_t U64At(const std::vector<uint8_t>& bytes, uint64_t at) {
  (void)bytes.at(at + 7);
  return GetU64(&bytes[at]);
}

// n bytes from `from` (out_of_range when they run past the bytes).
inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, uint64_t from, uint64_t n) {
  if (n > 0) (void)bytes.at(from + n - 1);
  return std::vector<uint8_t>(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + n));
}

// The failure records of a log as (event, error code, event data), parsed
// by hand: a 48-byte header, then heads of type 0 whose payload holds the
// fixed part (22 bytes), an empty message (one byte) and the event data.
struct LoggedFailure {
  uint8_t event;
  uint32_t code;
  std::vector<uint8_t> data;
  std::string message;  // empty, or "N times" for a record that stands for repeats
};
inline std::vector<LoggedFailure> LoggedFailures(const std::string& logPath) {
  const std::vector<uint8_t> log = ReadFileBytes(logPath);
  std::vector<LoggedFailure> out;
  for (size_t at = 48; at + 6 <= log.size();) {
    const uint32_t payload = U32At(log, at);
    if (at + 6 + payload > log.size() || payload < 23) break;
    const uint64_t fields = at + 6;
    // The message: a one-byte length (the log's messages are short), then
    // its text.
    const uint64_t messageLength = log[fields + 22];
    const uint64_t data = fields + 23 + messageLength;
    if (messageLength == 0xFF || data > fields + payload) break;
    out.push_back(LoggedFailure{log[at + 5], U32At(log, fields + 18),
                                std::vector<uint8_t>(log.begin() + static_cast<long>(data),
                                                     log.begin() + static_cast<long>(fields + payload)),
                                std::string(log.begin() + static_cast<long>(fields + 23),
                                            log.begin() + static_cast<long>(data))});
    at += 6 + payload;
  }
  return out;
}

}  // namespace zv::trans::testing
