/*
 * Carries out each command from its typed values to its printed answer. A command first gets the
 * password, then opens the Ledger as that user, does its work through it and prints the outcome;
 * init creates the ledger instead of opening one. Update, delete and compact take a ChangeLock
 * before they open the ledger and hold it until they return. Bad input and refusals leave as
 * exceptions, so a normal return means the command finished.
 */
#include "commands.h"

#include <cstdio>
#include <iostream>
#include <random>

#include "errors.h"
#include "generate.h"
#include "ledger.h"
#include "output.h"
#include "query.h"
#include "zv/managed/exceptions.h"
#include "zvtrans.h"

namespace zvledger {
namespace {

zv::managed::Decimal ParseAmount(const std::string& text) {
  zv::managed::Decimal amount;
  try {
    amount = zv::managed::Decimal::Parse(text);
  } catch (const zv::managed::Exception&) {
    throw LedgerError("amount " + text + " is not a number such as 12.50", kExitUsage);
  }
  // A third decimal is refused, not rounded, so the stored amount is the one that was typed.
  if (amount.Scale() > 2) throw LedgerError("amount " + text + " has more than two decimals", kExitUsage);
  return amount;
}

zv::managed::DateTime ParsePlaced(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char end = 0;
  // The count of fields read tells the forms apart: 3 is a date, 5 adds hour and minute, 6 adds
  // seconds. An hour without minutes gives 4, and a character after the seconds lands in end and
  // gives 7, so both are refused.
  const int read = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day, &hour, &minute,
                               &second, &end);
  if (read != 3 && read != 5 && read != 6)
    throw LedgerError("placed " + text + " is not a time such as 2024-03-15 10:30:00", kExitUsage);
  // Parts that were not typed are still 0, so a bare date means midnight. Numbers of the right
  // shape that form no date are caught here.
  try {
    return zv::managed::DateTime(year, month, day, hour, minute, second);
  } catch (const zv::managed::Exception&) {
    throw LedgerError("placed " + text + " is no such time", kExitUsage);
  }
}

// Now, to the second (the column keeps no milliseconds).
zv::managed::DateTime Now() {
  const auto ticks = static_cast<int64_t>(zvTsGetCurrentTime());
  // Subtracting the remainder rounds down to the whole second.
  return zv::managed::DateTime(ticks - ticks % zv::managed::DateTime::kTicksPerSecond);
}

std::string Password(const Credentials& credentials) {
  // The user is checked first, so a command without one fails before it waits for a password on
  // standard input.
  if (credentials.user.empty()) throw LedgerError("--user is required", kExitUsage);
  return ReadPassword(credentials.passwordFile);
}

void PrintAcknowledged(const char* verb, const Order& order, bool json) {
  if (json) std::cout << OrderJson(order).dump() << std::endl;
  else std::cout << verb << " " << OrderLine(order) << std::endl;  // flushed: acknowledged once printed
}

}  // namespace

int RunInit(const std::string& directory, const Credentials& credentials, const std::vector<std::string>& grantTexts) {
  const std::string password = Password(credentials);
  Grants grants;
  for (const std::string& text : grantTexts) {
    // The name ends at the first '='. A text without one, or starting with one, is refused. The
    // whole list is read before Init runs, so a bad grant leaves no ledger behind.
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
      throw LedgerError("a grant is USER=RIGHT, not " + text, kExitUsage);
    const std::string user = text.substr(0, equals);
    if (user.find_first_of(" \t") != std::string::npos) throw LedgerError("user names hold no blanks: " + user, kExitUsage);
    AddGrant(grants, user, ParseRight(text.substr(equals + 1)));
  }
  Ledger::Init(directory, credentials.user, password, grants);
  std::cout << "created ledger " << directory << " for " << grants.size() << " users\n";
  return kExitDone;
}

int RunAdd(const std::string& directory, const Credentials& credentials, const OrderFields& fields, int64_t generate,
           uint64_t seed, bool json) {
  const std::string password = Password(credentials);
  Ledger ledger(directory, credentials.user, password);
  DataEncryptor* cipher = ledger.NoteCipher();
  if (generate > 0) {
    // Seed 0 stands for no seed and draws one from the system. Another seed repeats the same
    // sequence of random numbers on each run.
    std::mt19937_64 random(seed != 0 ? seed : std::random_device{}());
    for (int64_t i = 0; i < generate; ++i) {
      Order order = RandomOrder(random);
      // Each order is added and acknowledged before the next is made, so if one fails, the lines
      // already printed stand for orders that were added.
      order.id = ledger.Add(order);
      PrintAcknowledged("added", order, json);
    }
    return kExitDone;
  }
  // Only these three are required: the time defaults to now and the note to empty text.
  if (!fields.customer || !fields.amount || !fields.qty)
    throw LedgerError("add needs --customer, --amount and --qty (or --generate N)", kExitUsage);
  Order order;
  order.customer = *fields.customer;
  order.amount = ParseAmount(*fields.amount);
  order.qty = *fields.qty;
  order.placed = fields.placed ? ParsePlaced(*fields.placed) : Now();
  order.note = fields.note.value_or("");
  const int64_t id = ledger.Add(order);
  // The order is read back by its new id and decoded, so the line shows what the ledger holds and
  // not what was typed.
  PrintAcknowledged("added", ledger.Codec().Decode(Row(ledger.Indexes().Find(id), ledger.Codec().RowLength()), cipher),
                    json);
  return kExitDone;
}

int RunUpdate(const std::string& directory, const Credentials& credentials, int64_t id, const OrderFields& fields,
              bool json) {
  const std::string password = Password(credentials);
  // Fields that were not given stay unset in the change. The values are parsed before the lock is
  // taken, so a typing error never holds up another command.
  OrderChange change;
  change.customer = fields.customer;
  if (fields.placed) change.placed = ParsePlaced(*fields.placed);
  if (fields.amount) change.amount = ParseAmount(*fields.amount);
  change.qty = fields.qty;
  change.note = fields.note;
  // The order must still be there when the update is appended.
  const ChangeLock lock(directory);
  Ledger ledger(directory, credentials.user, password);
  PrintAcknowledged("updated", ledger.Update(id, change), json);
  return kExitDone;
}

int RunDelete(const std::string& directory, const Credentials& credentials, int64_t id) {
  const std::string password = Password(credentials);
  // The lock comes after the password, which may wait for input, and before the ledger. Being
  // declared first, it is also released last, once the ledger is closed.
  const ChangeLock lock(directory);
  Ledger ledger(directory, credentials.user, password);
  ledger.Delete(id);
  std::cout << "deleted order " << id << std::endl;
  return kExitDone;
}

int RunQuery(const std::string& directory, const Credentials& credentials, const std::string& text, bool json) {
  const std::string password = Password(credentials);
  Ledger ledger(directory, credentials.user, password);
  DataEncryptor* cipher = ledger.NoteCipher();
  // The engine is told whether there is a note cipher, and the same pointer, null or not, goes on
  // to the run and the printing.
  const QueryEngine engine(ledger.Codec(), cipher != nullptr);
  const QueryResult result = engine.Run(text, ledger.Indexes(), cipher);
  PrintQuery(std::cout, result, ledger.Codec(), cipher, json);
  return kExitDone;
}

int RunCompact(const std::string& directory, const Credentials& credentials) {
  const std::string password = Password(credentials);
  const ChangeLock lock(directory);
  Ledger ledger(directory, credentials.user, password);
  // The right is asked for here because the compaction below goes to the log directly.
  ledger.Access().RequireChange("compact the ledger");
  // The size is taken now because Compact changes it; the message reads the new size afterwards.
  const uint64_t before = ledger.Log().Facts().fileSize;
  SnapshotHeader built{};
  // Having nothing to fold is a normal outcome and returns the same status as a compaction.
  if (!ledger.Log().Compact(&built)) {
    std::cout << "nothing to compact: every item is in a snapshot already\n";
    return kExitDone;
  }
  std::cout << "folded " << built.itemCount << " items into snapshot #" << built.sequenceNumber << " ("
            << built.pageCount << " pages); the log went from " << before << " to " << ledger.Log().Facts().fileSize
            << " bytes\n";
  return kExitDone;
}

int RunStats(const std::string& directory, const Credentials& credentials, bool json) {
  const std::string password = Password(credentials);
  Ledger ledger(directory, credentials.user, password);
  PrintStats(std::cout, ledger, json);
  return kExitDone;
}

}  // namespace zvledger
