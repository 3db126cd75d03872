// Describing a Ts file through the public readers: its header sections,
// settings and statistics, its schemas and a summary of its loose items.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "schema_list.h"
#include "ts_reader.h"

namespace zvts {

struct RecordSummary {
  uint64_t records = 0;
  std::map<uint32_t, uint64_t> byKind;  // kind without the note bit
  uint32_t end = 0;                     // 110 when every record read back whole
  uint64_t endOffset = 0;               // where the walk stopped otherwise
  uint64_t lastOffset = 0;
  uint64_t firstIdNumber = 0;           // types 2 and 3
  uint64_t lastIdNumber = 0;
  bool idsRise = true;                  // every id number above the one before
  bool partialAtEnd() const { return end == ZVTS_TRUNCATED_RECORD; }
};

struct FileReport {
  std::string path;
  uint64_t size = 0;
  HeaderView header;
  std::vector<SchemaEntry> schemas;  // block A's
  RecordSummary items;
};

// Reads and describes the file: 0 or the result code of the open or header
// read (2 file not found, 171 malformed header, ...). An empty file gives a
// report without header.
uint32_t ReadReport(const std::string& path, FileReport* report);

std::string TextReport(const FileReport& report);
std::string JsonReport(const FileReport& report);

// The name of an item kind ("row insert", "table open", ...).
const char* KindName(uint32_t kind);
// The kind a name or number given on the command line means; 0 for none.
uint32_t KindByName(const std::string& text);
// "YYYY-MM-DD hh:mm:ss.mmm" of a ticks value ("0" for 0).
std::string Ticks(uint64_t ticks);

}  // namespace zvts
