/*
 * Wraps CLI11 so that tools parse arguments, print help and refuse bad usage alike. A tool builds
 * a CommandLine, declares its options and commands on app(), then calls Parse, which returns
 * nothing to go on or the exit status to leave with. The validators run inside that parse: a
 * returned text is the reason a value is refused, an empty one accepts it. Refusals surface as a
 * CLI11 exception, which Parse turns into one line through Say.
 */
#include "command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>

namespace zv::tools {
namespace {

// The help command that says more about what went wrong: the tool and the
// commands the parser had entered.
std::string HelpCommand(const CLI::App& app) {
  std::string command = app.get_name();
  // Follows the first entered command at each level down to the deepest, so bad usage inside
  // `zvsecurity user add` points to `zvsecurity user add --help`.
  for (const CLI::App* at = &app;;) {
    const std::vector<CLI::App*> entered = at->get_subcommands();
    if (entered.empty()) break;
    at = entered.front();
    command += " " + at->get_name();
  }
  return command + " --help";
}

std::string OneLine(std::string text) {
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) text.replace(at, 1, "; ");
  return text;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Help that lists every command with its arguments and options, however
// deep (CLI11's own expands one level): the tool's --help says everything,
// and its manual page is made from it.
class ExpandingFormatter : public CLI::Formatter {
 public:
  std::string make_expanded(const CLI::App* sub) const override {
    std::string name = sub->get_display_name(true);
    // Stops below the root, so a nested command is headed "user add", without the tool's name.
    for (const CLI::App* parent = sub->get_parent(); parent != nullptr && parent->get_parent() != nullptr;
         parent = parent->get_parent()) {
      name = parent->get_name() + " " + name;
    }
    std::string text = name + "\n" + make_description(sub) + make_positionals(sub) +
                       make_groups(sub, CLI::AppFormatMode::Sub) + make_subcommands(sub, CLI::AppFormatMode::All);
    // Erasing one of two line ends and searching again from the same place shrinks a run of any
    // length to one.
    for (size_t at = text.find("\n\n"); at != std::string::npos; at = text.find("\n\n", at)) text.erase(at, 1);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // Steps over the three characters just inserted; resuming at the line end itself would never
    // finish.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 3)) text.replace(at, 1, "\n  ");
    return text + "\n";
  }
};

}  // namespace

CommandLine::CommandLine(std::string tool, std::string description, std::string exitStatuses)
    : tool_(tool), app_(std::move(description), std::move(tool)) {
  app_.formatter(std::make_shared<ExpandingFormatter>());
  app_.set_help_flag("-h,--help", "print this help and exit");
  // Uses tool_, since the parameter tool was moved into app_.
  app_.set_version_flag("--version", tool_ + " (zv) " ZV_VERSION, "print the version and exit");
  app_.get_formatter()->label("REQUIRED", "");
  app_.get_formatter()->label("SUBCOMMAND", "COMMAND");
  app_.get_formatter()->label("Positionals", "Arguments");
  app_.get_formatter()->column_width(32);
  // Set before any command is added: every command's help ends with it.
  app_.footer("Exit status:\n" + exitStatuses);
}

CLI::App* CommandLine::AddCommand(CLI::App& parent, const std::string& name, const std::string& description) {
  return parent.add_subcommand(name, description)->group("Commands");
}

std::optional<int> CommandLine::Parse(int argc, char** argv) {
  // CLI11 reports help and version requests as exceptions derived from ParseError, so their
  // handlers must precede the general one.
  try {
    app_.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::CallForHelp&) {
    std::cout << app_.help("", CLI::AppFormatMode::All);
    return kExitDone;
  } catch (const CLI::CallForVersion& version) {
    std::cout << version.what() << "\n";
    return kExitDone;
  } catch (const CLI::ParseError& error) {
    std::string why = OneLine(error.what());
    if (why == "A subcommand is required") why = "no command given";
    Say(tool_, "bad usage", why + "; see " + HelpCommand(app_));
    return kExitUsage;
  }
}

CLI::Validator WholeNumber(int64_t min, uint64_t max) {
  const std::string range = std::to_string(min) + " to " + std::to_string(max);
  return CLI::Validator(
      [min, max, range](std::string& text) -> std::string {
        const std::string problem = Quoted(text) + " is not a whole number from " + range;
        const bool negative = !text.empty() && text[0] == '-';
        const size_t digits = negative ? 1 : 0;
        // Refuses an empty text and a lone '-' too, which hold no digit.
        if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos) {
          return problem;
        }
        // "000" has no other digit, so the last zero is kept and the magnitude is "0".
        const size_t first = std::min(text.find_first_not_of('0', digits), text.size() - 1);
        const std::string magnitude = text.substr(first);
        errno = 0;
        const unsigned long long value = std::strtoull(magnitude.c_str(), nullptr, 10);
        if (errno == ERANGE) return problem;
        // -value >= min, that is value <= -min, computed without overflow.
        const uint64_t lowest = min < 0 ? uint64_t{0} - static_cast<uint64_t>(min) : 0;
        // With min -5, lowest is 5: "-5" passes and "-6" fails; a min of 0 or more refuses even
        // "-0".
        if (negative ? (min >= 0 || value > lowest) : (value > max || (min > 0 && value < uint64_t(min)))) {
          return problem;
        }
        // Rewrites the argument CLI11 goes on to convert: "-007" becomes "-7" and "-0" becomes
        // "0".
        text = (negative && value != 0 ? "-" : "") + magnitude;
        return {};
      },
      "");
}

CLI::Validator Seconds(double min, double max) {
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(text.c_str(), &end);
        // NaN needs the isfinite test, since both range comparisons are false for it.
        if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value) || value < min || value > max) {
          std::ostringstream out;
          out << Quoted(text) << " is not a number of seconds from " << min << " to " << max;
          return out.str();
        }
        return {};
      },
      "");
}

}  // namespace zv::tools
