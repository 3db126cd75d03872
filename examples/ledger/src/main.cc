// zvledger: an order ledger kept the way the ISAM engine keeps a table,
// on all six libraries. See examples/ledger/README.md.
#include <functional>
#include <iostream>

#include "CLI/CLI.hpp"
#include "commands.h"
#include "demo.h"
#include "errors.h"

namespace {

using namespace zvledger;

// Options every command on a ledger takes.
void AddCommon(CLI::App* command, std::string* directory, Credentials* credentials) {
  // CLI11 keeps references to these targets and writes them while parsing, so both must outlive
  // the parse. main hands the same two variables to each command that works on an existing or new
  // ledger for a user.
  command->add_option("DIR", *directory, "the ledger directory")->required();
  command->add_option("--user", credentials->user, "who runs the command")->required();
  command->add_option("--password-file", credentials->passwordFile,
                      "the password's file (first line); without it, standard input");
}

// Shared by add and update, so both spell the fields alike. No validator is attached for the
// limits the help texts name; the fields go on to RunAdd or RunUpdate as parsed.
void AddOrderFields(CLI::App* command, OrderFields* fields) {
  command->add_option("--customer", fields->customer, "at most 24 bytes");
  command->add_option("--placed", fields->placed, "YYYY-MM-DD[ HH:MM[:SS]] (default: now)");
  command->add_option("--amount", fields->amount, "up to 9 digits and 2 decimals, such as 12.50");
  command->add_option("--qty", fields->qty, "the quantity");
  command->add_option("--note", fields->note, "at most 32 bytes, kept encrypted");
}

}  // namespace

// Works in two stages: parsing fills the variables and lets the chosen command's callback store
// its work in run, then run() does that work and its result becomes the exit status. Usage errors
// and failures of the work thus reach separate handlers.
int main(int argc, char** argv) {
  CLI::App app{"zvledger: an order ledger on the zv libraries (a Ts log, in-memory indexes, Kelq queries, "
               "the security manager)"};
  // Exactly one command must be given. Without this rule a bare call would parse, leave run empty,
  // and run() would throw std::bad_function_call.
  app.require_subcommand(1);
  // One set of variables serves all the commands, since a single one runs per process. An option
  // that is not given leaves its variable at the initial value.
  std::string directory;
  Credentials credentials;
  OrderFields fields;
  std::vector<std::string> grants;
  int64_t id = 0;
  int64_t generate = 0;
  uint64_t seed = 0;
  bool json = false;
  std::string query;
  DemoOptions demo;
  std::function<int()> run;

  CLI::App* init = app.add_subcommand("init", "create a ledger in DIR (its security.dat made with zvsecurity)");
  AddCommon(init, &directory, &credentials);
  init->add_option("--grant", grants, "USER=RIGHT, RIGHT none or grade0 to grade4 (repeatable)")->required();
  // Both lambdas capture by reference: the inner one reads the locals when run() is called, after
  // parsing has filled them and while main still holds them.
  init->callback([&] { run = [&] { return RunInit(directory, credentials, grants); }; });

  CLI::App* add = app.add_subcommand("add", "add one order, or --generate N random ones");
  AddCommon(add, &directory, &credentials);
  AddOrderFields(add, &fields);
  add->add_option("--generate", generate, "add N random orders");
  add->add_option("--seed", seed, "the random orders' seed");
  add->add_flag("--json", json, "one JSON object per acknowledged order");
  // Without --generate and --seed both numbers arrive as 0; choosing between one order and N
  // random ones is left to RunAdd.
  add->callback([&] { run = [&] { return RunAdd(directory, credentials, fields, generate, seed, json); }; });

  CLI::App* update = app.add_subcommand("update", "change fields of order ID");
  AddCommon(update, &directory, &credentials);
  update->add_option("ID", id, "the order")->required();
  AddOrderFields(update, &fields);
  update->add_flag("--json", json, "the order as JSON");
  update->callback([&] { run = [&] { return RunUpdate(directory, credentials, id, fields, json); }; });

  CLI::App* remove = app.add_subcommand("delete", "delete order ID");
  AddCommon(remove, &directory, &credentials);
  remove->add_option("ID", id, "the order")->required();
  remove->callback([&] { run = [&] { return RunDelete(directory, credentials, id); }; });

  CLI::App* select = app.add_subcommand("query", "the orders and aggregates a Kelq query asks for");
  AddCommon(select, &directory, &credentials);
  select->add_option("QUERY", query, "such as 'customer(:acme*)amount(100..)' or 'SUM(amount*qty)placed(2024)'")
      ->required();
  select->add_flag("--json", json, "the answer as JSON");
  select->callback([&] { run = [&] { return RunQuery(directory, credentials, query, json); }; });

  CLI::App* compact = app.add_subcommand("compact", "fold the log's loose items into a snapshot");
  AddCommon(compact, &directory, &credentials);
  compact->callback([&] { run = [&] { return RunCompact(directory, credentials); }; });

  CLI::App* stats = app.add_subcommand("stats", "what the log holds, and whether the indexes agree with it");
  AddCommon(stats, &directory, &credentials);
  stats->add_flag("--json", json, "as JSON");
  stats->callback([&] { run = [&] { return RunStats(directory, credentials, json); }; });

  CLI::App* show = app.add_subcommand("demo", "the whole story in a new directory DIR");
  // AddCommon is not used here, so demo takes neither a user nor a password file.
  show->add_option("DIR", directory, "a directory that does not exist yet, or is empty")->required();
  show->add_option("--orders", demo.ordersPerWriter, "orders each writer adds");
  show->callback([&] { run = [&] { return RunDemo(directory, demo); }; });

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    // CallForHelp derives from ParseError and must be caught first, or --help would end as a usage
    // error. exit prints the help text and returns 0.
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    std::cerr << "zvledger: " << error.what() << "\n(zvledger --help lists the commands)\n";
    return kExitUsage;
  }
  try {
    return run();
  } catch (const LedgerError& error) {
    // A LedgerError brings its own exit status; other standard exceptions have none and end in
    // kExitFailed.
    std::cerr << "zvledger: " << error.what() << "\n";
    return error.status();
  } catch (const std::exception& error) {
    std::cerr << "zvledger: " << error.what() << "\n";
    return kExitFailed;
  }
}
