// zvsecurity: creates and edits security files.
#include "commands.h"

int main(int argc, char** argv) { return zv::security_tool::RunCommand(argc, argv); }
