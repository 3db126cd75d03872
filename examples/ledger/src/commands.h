// The zvledger commands. Each returns the exit status (errors.h) after
// printing what it has to say; failures are thrown as LedgerError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zvledger {

// Who runs a command: the user, and where the password comes from (the
// first line of the file, or of standard input when none is named).
struct Credentials {
  std::string user;
  std::string passwordFile;
};

// Values of an order as typed on the command line.
struct OrderFields {
  std::optional<std::string> customer;
  std::optional<std::string> placed;  // YYYY-MM-DD[ HH:MM[:SS]]
  std::optional<std::string> amount;  // at most two decimals
  std::optional<int32_t> qty;
  std::optional<std::string> note;
};

int RunInit(const std::string& directory, const Credentials& credentials, const std::vector<std::string>& grants);
int RunAdd(const std::string& directory, const Credentials& credentials, const OrderFields& fields, int64_t generate,
           uint64_t seed, bool json);
int RunUpdate(const std::string& directory, const Credentials& credentials, int64_t id, const OrderFields& fields,
              bool json);
int RunDelete(const std::string& directory, const Credentials& credentials, int64_t id);
int RunQuery(const std::string& directory, const Credentials& credentials, const std::string& query, bool json);
int RunCompact(const std::string& directory, const Credentials& credentials);
int RunStats(const std::string& directory, const Credentials& credentials, bool json);

}  // namespace zvledger
