// Describing a Ts file: its header sections, settings and statistics, the
// schemas of block A and a count of the records in its item area.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "format.h"

namespace zvts {

struct RecordSummary {
  uint64_t records = 0;
  std::map<uint32_t, uint64_t> byKind;  // kind without the note bit
  uint64_t trailerMismatches = 0;
  bool partialAtEnd = false;            // the file ends inside a record
  uint64_t lastOffset = 0;
  uint64_t firstIdNumber = 0;           // types 2 and 3
  uint64_t lastIdNumber = 0;
  bool idsRise = true;                  // every id number above the one before
};

struct FileReport {
  std::string path;
  uint64_t size = 0;
  zv::trans::TsHeaderImage header;
  std::vector<std::pair<uint32_t, std::string>> schemas;  // block A: id, name
  RecordSummary items;
};

// Reads and describes the file: 0, an operating-system style code (2 file
// not found, 5 access denied) or 171 when the header is malformed. An empty
// file gives a report without header.
uint32_t ReadReport(const std::string& path, FileReport* report);

std::string TextReport(const FileReport& report);
std::string JsonReport(const FileReport& report);

// The name of an item kind ("row insert", "table open", ...).
const char* KindName(uint32_t kind);

}  // namespace zvts
