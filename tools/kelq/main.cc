// kelq: parses a Kelq query against a described set of columns and prints
// the statement chain, as readable text or as JSON.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "column_text.h"
#include "command_line.h"
#include "file_checks.h"
#include "statement_inspect.h"
#include "zvkelqparser.h"

namespace {

using zv::kelq::inspect::ColumnText;
using zv::kelq::inspect::ParseColumnText;
using zv::tools::kExitFailed;
using zv::tools::kExitUsage;

constexpr char kDescription[] =
    "kelq parses a Kelq query against a catalogue of columns and prints the\n"
    "statement chain the parser gives, as text or as JSON.\n"
    "\n"
    "A COLUMN is name:type:size:scale:length[:alias[:hidden[:tag2[:tag3]]]]:\n"
    "  name     the column's name (the query names it, case-insensitively)\n"
    "  type     0 to 65535: 12 text, 15 year and month, 16 date, date-time or\n"
    "           time, 17 to 19 signed fixed-point number (other types take no\n"
    "           values)\n"
    "  size     0 to 65535: key length of text, digits of the date part, digits\n"
    "           before the point\n"
    "  scale    0 to 65535: digits of the time part, digits after the point\n"
    "  length   -2147483648 to 2147483647: the longest text value\n"
    "  alias    a second name (empty: none)\n"
    "  hidden   0, or 1: never found by name, but keeps its place\n"
    "  tag2, tag3  -2147483648 to 2147483647, copied into every condition\n"
    "Columns are numbered in the order --column and --columns give them. A\n"
    "columns FILE holds one COLUMN per line; blank lines and lines starting\n"
    "with '#' are skipped. Without QUERY, or with QUERY -, the query is read\n"
    "from standard input (its line ends dropped). A query is at most\n"
    "KELQ_MAX_QUERY_LENGTH (1 MiB) long.";

constexpr char kExitStatuses[] =
    "  0  the query parsed; the chain is printed\n"
    "  1  the query did not parse: \"kelq: cannot parse the query: why\" on\n"
    "     standard error (a query holding a NUL byte never parses)\n"
    "  2  bad usage (an unknown option, a bad COLUMN, a columns FILE that\n"
    "     cannot be read or is not a regular file), said in one line on\n"
    "     standard error\n"
    "Options are never taken for the query: \"--\" ends them (kelq --column\n"
    "a:17:5:2:10 -- '-a(1)').";

// Returns the status it was given, so a caller can report and leave in one statement.
int Fail(const std::string& what, const std::string& why, int status) {
  zv::tools::Say("kelq", what, why);
  return status;
}

// A column's text as a message shows it: cut after 40 bytes.
std::string Shown(const std::string& text) {
  // A text of 41 bytes shows 40 and "..."; a UTF-8 sequence split by the cut comes out as \xHH in
  // Say.
  return "\"" + (text.size() > 40 ? text.substr(0, 40) + "..." : text) + "\"";
}

constexpr char kColumnForm[] = "not name:type:size:scale:length[:alias[:hidden[:tag2[:tag3]]]] in range";

// Appends the columns of a columns file: 0 or the exit status.
int ReadColumnFile(const std::string& path, std::vector<ColumnText>& columns) {
  const std::string what = "cannot read columns from " + path;
  // Tested before the open, which could wait on a FIFO; a missing path passes here and fails at
  // the open, whose errno gives the reason.
  if (const std::string problem = zv::tools::NotARegularFile(path); !problem.empty()) {
    return Fail(what, problem, kExitUsage);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return Fail(what, std::strerror(errno), kExitUsage);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Skipped lines count too, so the number in a message is the line's place in the file.
    ++number;
    // Binary mode keeps the '\r' of a CRLF file; without this it would end up in the last field,
    // and a blank line would not look empty.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::optional<ColumnText> column = ParseColumnText(line);
    if (!column)
      return Fail(what, "line " + std::to_string(number) + " " + Shown(line) + " is " + kColumnForm, kExitUsage);
    columns.push_back(*column);
  }
  // getline stops alike at the end of the file and at a read error; bad() tells them apart.
  if (in.bad()) return Fail(what, std::strerror(errno), kExitUsage);
  return 0;
}

// Lets unique_ptr free the parser handle on each return from main.
struct HandleCloser {
  void operator()(KelqParserHandle* handle) const { FreeKelqParserHandle(handle); }
};

}  // namespace

int main(int argc, char** argv) {
  zv::tools::CommandLine line("kelq", kDescription, kExitStatuses);
  CLI::App& app = line.app();
  bool json = false;
  std::vector<std::string> columnTexts, columnFiles;
  // The default makes a missing QUERY the same as "-".
  std::string queryArgument = "-";
  app.add_flag("--json", json, "print the chain as JSON");
  // A vector option would otherwise take the arguments after its value too, and `--column
  // a:17:5:2:10 'a(1)'` would lose its query.
  CLI::Option* column = app.add_option("--column", columnTexts, "a column of the catalogue (repeatable)")
                            ->type_name("COLUMN")
                            ->allow_extra_args(false);
  CLI::Option* columns = app.add_option("--columns", columnFiles, "the columns of FILE, one per line (repeatable)")
                             ->type_name("FILE")
                             ->allow_extra_args(false);
  app.add_option("QUERY", queryArgument, "the query; - or none: standard input")->type_name("");
  if (const std::optional<int> status = line.Parse(argc, argv)) return *status;

  // The catalogue in the order the options gave its columns.
  std::vector<ColumnText> catalogue;
  // How many values of each option are used up. For `--column A --columns F --column B` the loop
  // reads columnTexts[0], columnFiles[0], then columnTexts[1].
  std::map<const CLI::Option*, size_t> taken;
  for (const CLI::Option* given : app.parse_order()) {
    // parse_order also lists --json and QUERY, which add no column.
    if (given != column && given != columns) continue;
    const std::string& value = given == column ? columnTexts[taken[given]++] : columnFiles[taken[given]++];
    if (given == columns) {
      if (const int status = ReadColumnFile(value, catalogue); status != 0) return status;
      continue;
    }
    // A malformed COLUMN is found only after Parse has succeeded, so it is reported here in the
    // same "bad usage" form.
    std::optional<ColumnText> parsed = ParseColumnText(value);
    if (!parsed) return Fail("bad usage", "--column " + Shown(value) + " is " + kColumnForm, kExitUsage);
    catalogue.push_back(*parsed);
  }

  std::string query = queryArgument;
  if (queryArgument == "-") {
    // Reads raw bytes, white space and NULs included; then every trailing '\n' and '\r' goes,
    // while line ends inside the query stay.
    query.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    while (!query.empty() && (query.back() == '\n' || query.back() == '\r')) query.pop_back();
  }
  const std::string what = "cannot parse the query";
  // An empty catalogue counts as a failed parse, not as bad usage: status 1.
  if (catalogue.empty()) return Fail(what, "no columns are given (--column, --columns)", kExitFailed);
  // The parser reads a query up to its terminator: a NUL inside would cut
  // it silently, so such a query fails like one holding bytes 1 to 7.
  if (query.find('\0') != std::string::npos) return Fail(what, "it holds a NUL byte", kExitFailed);

  // Declared before the chain and freed only when main returns, so it outlives the chain printed
  // and freed below.
  std::unique_ptr<KelqParserHandle, HandleCloser> handle(AllocKelqParserHandle());
  if (!handle) return Fail(what, "out of memory", kExitFailed);
  if (!zv::kelq::inspect::AddColumns(handle.get(), catalogue))
    return Fail(what, "the parser refuses a column", kExitFailed);

  KelqStatement* chain = nullptr;
  // Only 1 means success; any other result ends with status 1.
  if (ParseKelqQuery(handle.get(), query.c_str(), &chain) != 1) {
    return Fail(what, "it does not parse against the " + std::to_string(catalogue.size()) + " columns given",
                kExitFailed);
  }
  // The chain must be printed before it is freed; DumpJson's text gets a line end added,
  // DumpText's is printed as it comes.
  std::cout << (json ? zv::kelq::inspect::DumpJson(chain) + "\n" : zv::kelq::inspect::DumpText(chain));
  FreeKelqStatement(&chain);
  return 0;
}
