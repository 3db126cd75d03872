// zvledger demo: a ledger and its users made from nothing, four writers at
// once with one of them killed, a restart that finds every acknowledged
// order, queries as users who see the notes, see them masked or are
// refused, a compaction and a second restart; then a verdict.
#pragma once

#include <string>

namespace zvledger {

struct DemoOptions {
  int ordersPerWriter = 2500;
};

int RunDemo(const std::string& directory, const DemoOptions& options);

}  // namespace zvledger
