// Golden tables: query texts over column catalogues, and the full dump of
// the statement records each must give (or "parse failed").
//
// A table file holds cases separated by blank lines:
//   # comment
//   columns: <column texts>       (the catalogue for the cases that follow)
//   query: <query text>           (the rest of the line, verbatim)
//   <expected dump lines>
// With ZV_KELQ_UPDATE_GOLDEN=1 the expected dumps are rewritten from what
// the parser gives (review the difference before keeping it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kelq_session.h"

namespace {

using zv::kelq::testing::KelqSession;

struct GoldenCase {
  std::vector<std::string> preamble;  // comments and columns lines before the query
  std::string columns;
  std::string query;
  std::string expected;
  int line = 0;
};

std::vector<GoldenCase> ReadCases(const std::filesystem::path& path, std::vector<std::string>& trailer) {
  std::ifstream in(path);
  std::vector<GoldenCase> cases;
  std::string line, columns;
  std::vector<std::string> preamble;
  GoldenCase* open = nullptr;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (open != nullptr) {
      if (line.empty()) {
        open = nullptr;
      } else {
        open->expected += line + "\n";
      }
      continue;
    }
    if (line.rfind("query: ", 0) == 0) {
      cases.push_back({preamble, columns, line.substr(7), "", number});
      preamble.clear();
      open = &cases.back();
      continue;
    }
    if (line.rfind("columns: ", 0) == 0) columns = line.substr(9);
    if (!line.empty()) preamble.push_back(line);
  }
  trailer = preamble;
  return cases;
}

class GoldenTable : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenTable, DumpsMatch) {
  const std::filesystem::path path = std::filesystem::path(KELQ_GOLDEN_DIR) / GetParam();
  std::vector<std::string> trailer;
  std::vector<GoldenCase> cases = ReadCases(path, trailer);
  ASSERT_FALSE(cases.empty()) << path;

  const char* update = std::getenv("ZV_KELQ_UPDATE_GOLDEN");
  const bool rewrite = update != nullptr && std::string(update) == "1";
  std::unique_ptr<KelqSession> session;
  std::string session_columns;
  for (GoldenCase& c : cases) {
    if (!session || c.columns != session_columns) {
      session = std::make_unique<KelqSession>(c.columns);
      session_columns = c.columns;
    }
    const std::string actual = session->Dump(c.query.c_str());
    EXPECT_EQ(actual.find("INVALID"), std::string::npos) << GetParam() << ":" << c.line << " " << c.query;
    if (rewrite) {
      c.expected = actual;
    } else {
      EXPECT_EQ(actual, c.expected) << GetParam() << ":" << c.line << " query: " << c.query;
    }
  }
  if (rewrite) {
    std::ofstream out(path);
    bool first = true;
    for (const GoldenCase& c : cases) {
      if (!first) out << "\n";
      first = false;
      for (const std::string& l : c.preamble) out << l << "\n";
      out << "query: " << c.query << "\n" << c.expected;
    }
    if (!trailer.empty()) {
      out << "\n";
      for (const std::string& l : trailer) out << l << "\n";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(QueryDumps, GoldenTable,
                         ::testing::Values("handle_and_catalogue.golden", "statement_records.golden",
                                           "preparation_and_scanning.golden", "grammar.golden",
                                           "normalization.golden", "date_and_time_literals.golden",
                                           "expressions.golden"),
                         [](const ::testing::TestParamInfo<std::string>& param_info) {
                           return param_info.param.substr(0, param_info.param.find('.'));
                         });

}  // namespace
