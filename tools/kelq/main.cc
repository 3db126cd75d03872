// kelq: parses a Kelq query against a described set of columns and prints
// the statement chain, as readable text or as JSON.
//
//   kelq [--json] [--columns FILE] [--column COLUMN]... [QUERY]
//
// A COLUMN is name:type:size:scale:length[:alias[:hidden[:tag2[:tag3]]]]
// (an empty alias is none). A columns FILE holds one COLUMN per line; blank
// lines and lines starting with '#' are skipped. Without QUERY the query is
// read from standard input (a NUL byte in it fails the parse). Exit
// status: 0 parsed, 1 the parse failed, 2 bad usage (also a columns FILE
// that cannot be read, a directory for one).
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "column_text.h"
#include "statement_inspect.h"
#include "zvkelqparser.h"

namespace {

using zv::kelq::inspect::ColumnText;
using zv::kelq::inspect::ParseColumnText;

bool ReadColumnFile(const std::string& path, std::vector<ColumnText>& columns) {
  // A directory opens like a file but reads as nothing.
  std::error_code error;
  std::ifstream in;
  if (!std::filesystem::is_directory(path, error)) in.open(path);
  if (!in.is_open()) {
    std::cerr << "kelq: cannot read " << path << "\n";
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    auto column = ParseColumnText(line);
    if (!column) {
      std::cerr << "kelq: " << path << ":" << number << ": bad column: " << line << "\n";
      return false;
    }
    columns.push_back(*column);
  }
  if (in.bad()) {
    std::cerr << "kelq: cannot read " << path << "\n";
    return false;
  }
  return true;
}

int Usage() {
  std::cerr << "usage: kelq [--json] [--columns FILE] [--column name:type:size:scale:length[:alias[:hidden"
               "[:tag2[:tag3]]]]]... [QUERY]\n";
  return 2;
}

struct HandleCloser {
  void operator()(KelqParserHandle* handle) const { FreeKelqParserHandle(handle); }
};

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  std::vector<ColumnText> columns;
  std::optional<std::string> query;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--columns" && i + 1 < argc) {
      if (!ReadColumnFile(argv[++i], columns)) return 2;
    } else if (arg == "--column" && i + 1 < argc) {
      auto column = ParseColumnText(argv[++i]);
      if (!column) {
        std::cerr << "kelq: bad column: " << argv[i] << "\n";
        return 2;
      }
      columns.push_back(*column);
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else if (!arg.empty() && arg[0] == '-' && arg != "-" && !query) {
      return Usage();
    } else if (!query) {
      query = arg;
    } else {
      return Usage();
    }
  }
  if (!query || *query == "-") {
    query = std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    while (!query->empty() && (query->back() == '\n' || query->back() == '\r')) query->pop_back();
  }
  // The parser reads a query up to its terminator: a NUL inside would cut
  // it silently, so such a query fails like one holding bytes 1 to 7.
  const bool holds_nul = query->find('\0') != std::string::npos;

  std::unique_ptr<KelqParserHandle, HandleCloser> handle(AllocKelqParserHandle());
  if (!handle) {
    std::cerr << "kelq: out of memory\n";
    return 2;
  }
  if (!zv::kelq::inspect::AddColumns(handle.get(), columns)) {
    std::cerr << "kelq: cannot add the columns\n";
    return 2;
  }

  KelqStatement* chain = nullptr;
  if (holds_nul || ParseKelqQuery(handle.get(), query->c_str(), &chain) != 1) {
    std::cerr << "parse failed\n";
    return 1;
  }
  std::cout << (json ? zv::kelq::inspect::DumpJson(chain) + "\n" : zv::kelq::inspect::DumpText(chain));
  FreeKelqStatement(&chain);
  return 0;
}
