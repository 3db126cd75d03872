// The command line of every tool, on CLI11: options are never taken for file
// names ("--" ends them: `zvts create -- --odd-name`), numbers are whole
// decimal numbers checked against their range (a negative or overflowing
// value is bad usage, never wrapped), --help prints on standard output what
// the parser knows (every command, option and range) with the exit
// statuses, --version the version. Whatever a tool says goes through Say:
// one line on standard error, "TOOL: what failed: why", with unprintable
// bytes escaped.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "say.h"

namespace zv::tools {

class CommandLine {
 public:
  // description opens --help; exitStatuses ends it (and every command's
  // help), after the line "Exit status:".
  CommandLine(std::string tool, std::string description, std::string exitStatuses);

  CLI::App& app() { return app_; }
  // A command of the tool (or of a command of it), listed under "Commands".
  static CLI::App* AddCommand(CLI::App& parent, const std::string& name, const std::string& description);
  const std::string& tool() const { return tool_; }

  // Parses the arguments: nothing when a command is to run; otherwise the
  // exit status, 0 after --help or --version (printed on standard output),
  // 2 after bad usage (said in one line on standard error).
  std::optional<int> Parse(int argc, char** argv);

 private:
  std::string tool_;
  CLI::App app_;
};

// A validator of whole numbers from min to max, written in decimal digits
// with a '-' only when min is negative; leading zeros are dropped (so that
// the conversion never reads "010" as octal).
CLI::Validator WholeNumber(int64_t min, uint64_t max);
// A validator of a number of seconds (a decimal fraction) from min to max.
CLI::Validator Seconds(double min, double max);

// An option (or positional, name without "--") holding a whole number of
// type T from min to max; the range is added to its description.
template <class T>
CLI::Option* AddNumber(CLI::App& app, const std::string& name, T* value, const std::string& description, T min, T max,
                       const std::string& typeName) {
  return app.add_option(name, *value, description + " (" + std::to_string(min) + " to " + std::to_string(max) + ")")
      ->check(WholeNumber(static_cast<int64_t>(min), static_cast<uint64_t>(max)))
      ->type_name(typeName);
}

}  // namespace zv::tools
