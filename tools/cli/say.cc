/*
 * Escapes the three parts and builds the whole line first, then flushes standard output before
 * writing it to standard error.
 */
#include "say.h"

#include <cstdio>
#include <iostream>
#include <string>

#include "printable.h"

namespace zv::tools {

void Say(std::string_view tool, std::string_view what, std::string_view why) {
  std::string line = Printable(tool);
  line += ": ";
  line += Printable(what);
  line += ": ";
  line += Printable(why);
  line += '\n';
  std::cout.flush();
  std::fflush(stdout);
  std::cerr << line << std::flush;
}

}  // namespace zv::tools
