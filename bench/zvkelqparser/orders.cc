/*
 * Builds the same orders table for both sides of a comparison from one column list. One function
 * registers each entry with a new parser handle, the other joins the entries into a CREATE TABLE
 * statement for a new database. The caller must free the handle or close the database it receives.
 */
#include "orders.h"

#include <cstdint>
#include <iterator>
#include <string>

namespace zv::bench {
namespace {

struct Catalogue {
  const char* name;
  uint16_t type, size, scale;
  int32_t length;
  const char* sql_type;
};
const Catalogue kColumns[] = {
    {"name", 12, 20, 0, 20, "TEXT"},    {"city", 12, 16, 0, 16, "TEXT"},     {"amount", 17, 9, 2, 12, "NUMERIC"},
    {"created", 16, 8, 0, 8, "INTEGER"}, {"qty", 18, 6, 0, 6, "INTEGER"},    {"price", 19, 5, 2, 8, "NUMERIC"},
};

}  // namespace

KelqParserHandle* MakeOrdersHandle() {
  KelqParserHandle* handle = AllocKelqParserHandle();
  for (const Catalogue& c : kColumns) {
    AddColumnToParser(handle, c.name, nullptr, c.type, c.size, c.scale, 0, c.length, 0, 0, 0);
  }
  return handle;
}

sqlite3* MakeOrdersDatabase() {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  std::string create = "CREATE TABLE orders (";
  for (size_t i = 0; i < std::size(kColumns); ++i) {
    // The separator goes before each column but the first, giving "name TEXT, city TEXT" and so
    // on.
    create += std::string(i ? ", " : "") + kColumns[i].name + " " + kColumns[i].sql_type;
  }
  create += ")";
  sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
  return db;
}

}  // namespace zv::bench
