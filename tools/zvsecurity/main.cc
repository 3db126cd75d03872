// zvsecurity: creates and edits security files.
#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return zv::security_tool::RunCommand(arguments);
}
