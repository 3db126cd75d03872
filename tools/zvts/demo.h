// zvts demo: several processes log table events and rows into one Ts file
// through their own transaction caches, from a generated ZvTrans.cfg.
#pragma once

#include <string>

namespace zvts {

struct DemoOptions {
  int processes = 3;
  int rows = 4;
};

// Runs the demo in dir (created when missing) and prints what it did.
// 0 on success; 1 with a one-line message on standard error otherwise.
int RunDemo(const std::string& dir, const DemoOptions& options);

}  // namespace zvts
