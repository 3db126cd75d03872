// What zvledger prints: orders as a table or as JSON, query answers, the
// statistics of the log. A note the reader may not see is masked.
#pragma once

#include <iosfwd>
#include <string>

#include "ledger.h"
#include "nlohmann/json.hpp"
#include "query.h"

namespace zvledger {

inline constexpr char kMaskedNote[] = "********";

std::string FormatPlaced(const zv::managed::DateTime& placed);
nlohmann::ordered_json OrderJson(const Order& order);
// "added order 17: acme corp, 2024-03-15 10:30:00, 123.45 x 3"
std::string OrderLine(const Order& order);

void PrintQuery(std::ostream& out, const QueryResult& result, const RowCodec& codec, DataEncryptor* noteCipher,
                bool json);
void PrintStats(std::ostream& out, Ledger& ledger, bool json);

}  // namespace zvledger
