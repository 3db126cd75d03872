/*
 * Carries out the commands of zvsecurity on an encrypted configuration file. RunCommand declares
 * the commands on the shared parser, finds the one that was given and hands its arguments,
 * flattened into a CommandLine, to the function kept beside it. Commands that show something load
 * the file and print it. Commands that alter a loaded configuration read their secrets first, then
 * go through Edit, which locks, loads, lets a callback make the change, saves and only then
 * reports. Functions that can fail return an exit status after saying why, or fill an error string
 * for a caller that does.
 */
#include "commands.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "Zentrova/Security/Cryptography/DataEncryptor.h"
#include "Zentrova/Security/Cryptography/EditLock.h"
#include "Zentrova/Security/Cryptography/EncryptReadWriter.h"
#include "Zentrova/Security/SecurityManager.h"
#include "Zentrova/Security/SecuritySettings.h"
#include "command_line.h"
#include "secret_input.h"
#include "zv/platform/local_time.h"

namespace zv::security_tool {
namespace {

namespace crypto = Zentrova::Security::Cryptography;
using crypto::AlgorithmID;
using crypto::DataConfig;
using crypto::DataEncryptHeader;
using crypto::EncryptReadWriter;

// Edit compares its callback's result against kDone: another value stops the edit before it is
// saved.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr char kDescription[] =
    "zvsecurity creates and edits the security files the security manager\n"
    "reads.\n"
    "\n"
    "Passwords and keys are never given as arguments. A password is the first\n"
    "line of --password-file or of standard input. A key is given as hex on the\n"
    "first line of --key-file or of standard input, its IV (where the algorithm\n"
    "takes one) as hex on the second; --generate makes both at random (a 32-byte\n"
    "key for AES and Rijndael, 16 for RC2 and RC4, the algorithm's size otherwise).\n"
    "ALGORITHM is none, aes, des, rc2, rijndael, tripledes, rc4 or 0 to 6. A user\n"
    "NAME and an algorithm ID may not be empty.\n"
    "\n"
    "The file is keyed by the identity setting (ZV_SECURITY_IDENTITY_FILE,\n"
    "ZV_SECURITY_IDENTITY, or the shared default), as the security manager reads\n"
    "it. FILE must be a regular file: a directory, FIFO, socket or device is\n"
    "refused (\"not a regular file\") without waiting on it. A symbolic link is\n"
    "followed: the file it names is replaced and the link stays.\n"
    "\n"
    "An edit (every command that changes FILE) locks the file for its whole read,\n"
    "change and write, so that edits at once are done one after the other; an\n"
    "edit that finds FILE locked waits for it, at most --wait SECONDS (default\n"
    "30). It writes a temporary file beside FILE with FILE's permissions, owner\n"
    "and group (0600 for a new file), syncs it, renames it over FILE and syncs\n"
    "the directory; only then does it say that it is done. Reading commands take\n"
    "no lock and never wait.";

constexpr char kExitStatuses[] =
    "  0  done\n"
    "  1  failed, with FILE unchanged unless the message says that it was\n"
    "     replaced\n"
    "  2  bad usage\n"
    "A failure is said in one line on standard error:\n"
    "\"zvsecurity: what failed: why\", as in \"zvsecurity: cannot edit FILE:\n"
    "another edit still holds it after 30 s\". Options are never taken for\n"
    "names: \"--\" ends them.";

// What LineOf makes of the arguments. `user add F bob --wait 5` gives words {"user", "add", "F",
// "bob"}, values {"--wait": "5"} and waitMs 5000. It is a different type from
// zv::tools::CommandLine, which does the parsing.
struct CommandLine {
  std::vector<std::string> words;
  std::map<std::string, std::string> values;  // --name VALUE
  std::set<std::string> flags;                // --name
  uint32_t waitMs = 30'000;                   // --wait SECONDS
};

// The one line a failure is said in.
void Say(const std::string& what, const std::string& why) { zv::tools::Say("zvsecurity", what, why); }

// Usable as `return Fail(...)` both in a command and in a callback of Edit, where it also keeps
// the file from being written.
int Fail(const std::string& what, const std::string& why) {
  Say(what, why);
  return kFailed;
}

// For arguments that do not fit the command; Refuse gives the same status with wording of its own
// and no pointer to --help.
int Usage(const std::string& message) {
  Say("bad usage", message + "; see zvsecurity --help");
  return kUsage;
}

// Bad usage said in one line, as a failure is.
int Refuse(const std::string& what, const std::string& why) {
  Say(what, why);
  return kUsage;
}

bool Identity(std::string* identity, std::string* error) {
  // Read afresh from the environment for each load and save. An absent optional means the setting
  // could not be obtained, and the message names the key file.
  std::optional<std::string> setting = Zentrova::Security::SecuritySettings::FromEnvironment().Identity;
  if (!setting) {
    *error = "the identity key file (ZV_SECURITY_IDENTITY_FILE) cannot be read";
    return false;
  }
  *identity = std::move(*setting);
  return true;
}

// A security file read for editing or showing; its secrets are wiped when
// it goes.
struct Loaded {
  // Runs on each way out of the scope holding it, early returns and failed loads included.
  ~Loaded() { crypto::WipeSecrets(config); }
  DataEncryptHeader header;
  DataConfig config;
  crypto::ScryptCost cost;
};

// *error says why FILE cannot be read.
bool Load(const std::string& path, Loaded* loaded, std::string* error) {
  std::string identity;
  if (!Identity(&identity, error)) return false;
  EncryptReadWriter reader(path);
  // Read is tried only once Open has accepted the identity; LastError then speaks for whichever of
  // the two failed.
  if (!reader.Open(identity) || !reader.Read(loaded->header, loaded->config)) {
    *error = reader.LastError();
    return false;
  }
  // Kept so that Edit writes the file back at the cost it already had.
  loaded->cost = reader.Cost();
  return true;
}

// *error says why FILE cannot be written.
bool Save(const std::string& path, const DataConfig& config, const crypto::ScryptCost& cost, std::string* error) {
  std::string identity;
  if (!Identity(&identity, error)) return false;
  // A new header for each write: the loaded one is not carried over, so the last-modified time is
  // the local time of this save.
  const DataEncryptHeader header{zv::managed::DateTime(static_cast<int64_t>(zv::platform::LocalTicksNow()))};
  return EncryptReadWriter::Write(path, identity, header, config, cost, error);
}

// Reads FILE for a command that only shows it.
int LoadToShow(const std::string& path, Loaded* loaded) {
  std::string error;
  if (!Load(path, loaded, &error)) return Fail("cannot read " + path, error);
  return kDone;
}

// One edit of FILE under its lock: loads it, lets `change` edit it, saves it
// when change returns kDone, and only then prints what change says it did.
template <typename Change>
int Edit(const CommandLine& line, const std::string& path, Change change) {
  // Declared before loaded, so the secrets are wiped before the lock object goes.
  crypto::EditLock lock;
  std::string error;
  if (!lock.Acquire(path, line.waitMs, &error)) return Fail("cannot edit " + path, error);
  Loaded loaded;
  // Loading comes after the lock, so the change starts from what an earlier edit wrote. Target()
  // is the path read and written, while messages keep the path given.
  if (!Load(lock.Target(), &loaded, &error)) return Fail("cannot read " + path, error);
  std::string done;
  const int status = change(loaded.config, &done);
  // The callback has already said what went wrong, so its status is passed on and nothing is
  // written.
  if (status != kDone) return status;
  if (!Save(lock.Target(), loaded.config, loaded.cost, &error)) return Fail("cannot write " + path, error);
  // Printed last: the callback only fills done, as the save can still fail after it.
  std::cout << done << "\n";
  return kDone;
}

// ---- create ------------------------------------------------------------------

bool ParseCost(const std::string& text, crypto::ScryptCost* cost) {
  unsigned log2n = 0, r = 0, p = 0;
  char end = 0;
  // The trailing %c detects leftovers: "15,8,1" converts three items, "15,8,1x" four and "15,8"
  // two. LOG2N is bounded because it is narrowed to one byte.
  if (std::sscanf(text.c_str(), "%u,%u,%u%c", &log2n, &r, &p, &end) != 3 || log2n > 255) return false;
  *cost = crypto::ScryptCost{static_cast<uint8_t>(log2n), r, p};
  return true;
}

int Create(const CommandLine& line) {
  if (line.words.size() != 2) return Usage("create takes one FILE");
  const std::string& path = line.words[1];
  crypto::ScryptCost cost;
  if (line.values.contains("--cost") && !ParseCost(line.values.at("--cost"), &cost))
    return Usage("--cost is LOG2N,R,P");
  // Looks only at existence, so the refusal without --force comes before anything is locked or
  // written.
  const bool exists = ::access(path.c_str(), F_OK) == 0;
  if (exists && !line.flags.contains("--force"))
    return Fail("cannot create " + path, "it exists (--force replaces it)");
  // Replacing a file waits for an edit of it, as an edit does.
  crypto::EditLock lock;
  std::string error;
  if (exists && !lock.Acquire(path, line.waitMs, &error)) return Fail("cannot create " + path, error);
  // An existing file is written through the lock's Target, a new one at the path itself and
  // without a lock. With --force nothing of the old contents is carried over.
  if (!Save(exists ? lock.Target() : path, DataConfig{}, cost, &error)) return Fail("cannot create " + path, error);
  std::cout << "created " << path << "\n";
  return kDone;
}

// ---- users -------------------------------------------------------------------

const char* ModeName(crypto::UserMode mode) {
  // Anything but Registered shows as debug-tools.
  return mode == crypto::UserMode::Registered ? "registered" : "debug-tools";
}

std::vector<crypto::UserConfig>::iterator FindUser(DataConfig& config, const std::string& name) {
  // Names are matched by UserNameKey rather than by their raw text, so two spellings with one key
  // are the same user. Entries without a name never match. end() means not found.
  const std::string key = Zentrova::Security::UserNameKey(name);
  for (auto user = config.UserList.begin(); user != config.UserList.end(); ++user) {
    if (user->Name && Zentrova::Security::UserNameKey(*user->Name) == key) return user;
  }
  return config.UserList.end();
}

int UserCommand(const CommandLine& line) {
  // LineOf puts "user" in words[0], the verb in words[1], FILE in words[2] and NAME, where there
  // is one, in words[3].
  if (line.words.size() < 3) return Usage("user add|remove|list FILE ...");
  const std::string& verb = line.words[1];
  const std::string& path = line.words[2];
  if (verb == "list") {
    if (line.words.size() != 3) return Usage("user list takes one FILE");
    Loaded loaded;
    if (const int status = LoadToShow(path, &loaded); status != kDone) return status;
    for (const crypto::UserConfig& user : loaded.config.UserList)
      std::cout << user.Name.value_or("(no name)") << "\t" << ModeName(user.Mode) << "\n";
    return kDone;
  }
  if (line.words.size() != 4) return Usage("user " + verb + " takes FILE and NAME");
  const std::string& name = line.words[3];
  if (verb == "add") {
    crypto::UserMode mode = crypto::UserMode::Registered;
    if (line.values.contains("--mode")) {
      const std::string& text = line.values.at("--mode");
      if (text == "debug-tools") mode = crypto::UserMode::DebugTools;
      else if (text != "registered") return Usage("--mode is registered or debug-tools");
    }
    // Refused before the password is asked for, with status 2.
    if (name.empty()) return Refuse("cannot add user", "the name is empty");
    // Read before the file is locked: a password typed at a terminal does
    // not hold up other edits.
    std::string error;
    const auto passwordFile = line.values.find("--password-file");
    std::optional<std::string> password =
        ReadSecretLine(passwordFile == line.values.end() ? "" : passwordFile->second, "password", &error);
    if (!password) return Fail("cannot add user " + name, error);
    // The callback runs at most once, so the password can be moved into the new entry.
    return Edit(line, path, [&](DataConfig& config, std::string* done) {
      // Checked on the list loaded under the lock, so of two edits adding one name at once the
      // second finds the first's user.
      if (FindUser(config, name) != config.UserList.end())
        return Fail("cannot add user " + name, "a user of that name exists");
      config.UserList.push_back(crypto::UserConfig{name, std::move(password), mode});
      *done = "added user " + name;
      return kDone;
    });
  }
  if (verb == "remove") {
    return Edit(line, path, [&](DataConfig& config, std::string* done) {
      const auto user = FindUser(config, name);
      if (user == config.UserList.end()) return Fail("cannot remove user " + name, "there is no such user");
      // Wiped first, because erase alone does not clear the bytes the password occupied.
      crypto::WipeSecrets(*user);
      config.UserList.erase(user);
      *done = "removed user " + name;
      return kDone;
    });
  }
  return Usage("user add|remove|list");
}

// ---- options -----------------------------------------------------------------

std::string OptionsText(const DataConfig& config) {
  // Asks a SecurityManager for the wording, so the text shown is the one the manager itself
  // reports for these options.
  Zentrova::Security::SecurityManager describer("", Zentrova::Security::SecuritySettings{});
  describer.SetConfig(config.Security);
  return describer.GetSecurityInfo().Options;
}

int Options(const CommandLine& line) {
  if (line.words.size() != 2 && line.words.size() != 3) return Usage("options FILE [VALUE]");
  const std::string& path = line.words[1];
  if (line.words.size() == 2) {
    Loaded loaded;
    if (const int status = LoadToShow(path, &loaded); status != kDone) return status;
    std::cout << OptionsText(loaded.config) << "\n";
    return kDone;
  }
  // disable clears every bit, Enabled included; none keeps security enabled with no further
  // option.
  const std::map<std::string, int32_t> kValues = {
      {"disable", 0},
      {"none", crypto::SecurityOptions::Enabled},
      {"allow-debug-tools", crypto::SecurityOptions::Enabled | crypto::SecurityOptions::AllowDebugToolsAccess},
  };
  const auto value = kValues.find(line.words[2]);
  if (value == kValues.end()) return Usage("options are disable, none or allow-debug-tools");
  return Edit(line, path, [&](DataConfig& config, std::string* done) {
    // Replaces the whole value instead of adding bits, so setting none after allow-debug-tools
    // withdraws that access.
    config.Security.Options = value->second;
    *done = OptionsText(config);
    return kDone;
  });
}

// ---- algorithms --------------------------------------------------------------

std::optional<AlgorithmID> ParseAlgorithm(const std::string& text) {
  // Names match exactly, in lower case: "AES" is refused.
  const std::map<std::string, AlgorithmID> kNames = {
      {"none", AlgorithmID::None}, {"aes", AlgorithmID::AES},           {"des", AlgorithmID::DES},
      {"rc2", AlgorithmID::RC2},   {"rijndael", AlgorithmID::Rijndael}, {"tripledes", AlgorithmID::TripleDES},
      {"rc4", AlgorithmID::RC4},
  };
  if (const auto named = kNames.find(text); named != kNames.end()) return named->second;
  // A single digit is cast directly, which relies on the enumerators covering 0 to 6; "7" and "03"
  // are refused.
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '6') return static_cast<AlgorithmID>(text[0] - '0');
  return std::nullopt;
}

const char* AlgorithmName(AlgorithmID algorithm) {
  // There is no default case, so a value outside the enumeration drops out of the switch to
  // "unknown".
  switch (algorithm) {
    case AlgorithmID::None: return "none";
    case AlgorithmID::AES: return "aes";
    case AlgorithmID::DES: return "des";
    case AlgorithmID::RC2: return "rc2";
    case AlgorithmID::Rijndael: return "rijndael";
    case AlgorithmID::TripleDES: return "tripledes";
    case AlgorithmID::RC4: return "rc4";
  }
  return "unknown";
}

std::optional<std::vector<uint8_t>> ParseHex(const std::string& text) {
  // Two digits make a byte, so "1F" gives 1 * 16 + 15 = 31 and an odd count is refused. An empty
  // text is valid and gives no bytes.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      // Spaces and prefixes land here as well: "0x1f" is refused at its x.
      return -1;
    };
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return bytes;
}

// The key and IV from --key-file or standard input, as hex lines.
bool ReadKeyMaterial(const CommandLine& line, crypto::DataEncryptConfig* entry, size_t ivLength, std::string* error) {
  const auto keyFile = line.values.find("--key-file");
  // Asks for a second line only when the algorithm takes an IV; otherwise the single line is the
  // key, and the IV is parsed from an empty text.
  const std::optional<std::vector<std::string>> lines =
      ReadSecretLines(keyFile == line.values.end() ? "" : keyFile->second, ivLength > 0 ? 2 : 1, "key", error);
  if (!lines) return false;
  const auto key = ParseHex(lines->front());
  const auto iv = ParseHex(ivLength > 0 ? lines->back() : std::string());
  if (!key || !iv) {
    *error = "the key and IV are given as hex";
    return false;
  }
  // Lengths are not compared here; AlgorithmAdd tries the pair on an encryptor before it is
  // stored.
  entry->Key = *key;
  entry->IV = *iv;
  return true;
}

size_t GeneratedKeyLength(AlgorithmID algorithm) {
  // Lengths in bytes, used for --generate alone; a key given by the user is not measured against
  // them.
  switch (algorithm) {
    case AlgorithmID::AES:
    case AlgorithmID::Rijndael: return 32;
    case AlgorithmID::DES: return 8;
    case AlgorithmID::TripleDES: return 24;
    case AlgorithmID::RC2:
    case AlgorithmID::RC4: return 16;
    case AlgorithmID::None: return 0;
  }
  return 0;
}

bool Generate(std::vector<uint8_t>& bytes, size_t length) {
  // A length of 0 succeeds with no bytes, which is what an algorithm without a key or IV needs.
  bytes.resize(length);
  FILE* random = std::fopen("/dev/urandom", "rb");
  if (random == nullptr) return false;
  // A short read counts as failure, so the caller drops a partly filled key.
  const bool ok = std::fread(bytes.data(), 1, length, random) == length;
  std::fclose(random);
  return ok;
}

// The IV length the algorithm takes, from a trial encryptor.
size_t IvLength(AlgorithmID algorithm) {
  // Neither of these is given an IV; for the others its length is the block size that the
  // encryptor reports.
  if (algorithm == AlgorithmID::RC4 || algorithm == AlgorithmID::None) return 0;
  crypto::DataEncryptor probe(algorithm, "");
  return static_cast<size_t>(probe.BlockSize());
}

// An entry whose key and IV are wiped when it goes.
struct NewAlgorithm {
  // Covers the early returns of AlgorithmAdd, where the key is already in memory but no edit
  // follows.
  ~NewAlgorithm() { crypto::WipeSecrets(entry); }
  crypto::DataEncryptConfig entry;
};

int AlgorithmAdd(const CommandLine& line) {
  if (line.words.size() != 5) return Usage("algorithm add FILE ID ALGORITHM");
  const std::string& path = line.words[2];
  const std::string& id = line.words[3];
  const std::optional<AlgorithmID> algorithm = ParseAlgorithm(line.words[4]);
  if (!algorithm) return Usage("unknown algorithm " + line.words[4]);
  if (id.empty()) return Refuse("cannot add algorithm", "the id is empty");
  const std::string what = "cannot add algorithm " + id;
  NewAlgorithm added;
  crypto::DataEncryptConfig& entry = added.entry;
  entry.ID = id;
  entry.AlgoID = *algorithm;
  entry.IsHistory = line.flags.contains("--history");
  std::string error;
  // Key and IV are ready before Edit takes the lock, so a key typed at a terminal does not hold up
  // other edits.
  if (line.flags.contains("--generate")) {
    if (!Generate(entry.Key, GeneratedKeyLength(*algorithm)) || !Generate(entry.IV, IvLength(*algorithm)))
      return Fail(what, "no random bytes");
  } else if (!ReadKeyMaterial(line, &entry, IvLength(*algorithm), &error)) {
    return Fail(what, error);
  }
  // The manager opens it the same way when it loads the file.
  std::unique_ptr<crypto::DataEncryptor> trial = entry.AlgoID == AlgorithmID::RC4
                                                     ? std::make_unique<crypto::RC4>(id)
                                                     : std::make_unique<crypto::DataEncryptor>(entry.AlgoID, id);
  trial->SetKey(entry.Key);
  // RC4 gets no IV; for none the IV is simply empty.
  if (entry.AlgoID != AlgorithmID::RC4) trial->SetIV(entry.IV);
  // A key or IV the encryptor will not open with is refused here, with FILE neither locked nor
  // changed.
  if (!trial->Open()) return Fail(what, trial->LastError());
  trial->Close();
  return Edit(line, path, [&](DataConfig& config, std::string* done) {
    // Ids are compared exactly, unlike user names, and under the lock, so two edits cannot both
    // add one id.
    for (const crypto::DataEncryptConfig& held : config.AlgorithmList) {
      if (held.ID == id) return Fail(what, "an algorithm with that id exists");
    }
    // A copy goes into the configuration: added wipes the original and Loaded wipes the copy.
    config.AlgorithmList.push_back(entry);
    *done = "added algorithm " + id;
    return kDone;
  });
}

void ListAlgorithms(const DataConfig& config, const char* indent) {
  // Shared by `algorithm list` and `show`, which differ in the indent. Of the key only the length
  // is printed.
  for (const crypto::DataEncryptConfig& entry : config.AlgorithmList) {
    std::cout << indent << entry.ID << "\t" << AlgorithmName(entry.AlgoID) << "\tkey " << entry.Key.size()
              << " bytes" << (entry.IsHistory ? "\thistory" : "") << "\n";
  }
}

int AlgorithmCommand(const CommandLine& line) {
  if (line.words.size() < 3) return Usage("algorithm add|remove|list FILE ...");
  const std::string& verb = line.words[1];
  const std::string& path = line.words[2];
  if (verb == "add") return AlgorithmAdd(line);
  if (verb == "list") {
    if (line.words.size() != 3) return Usage("algorithm list takes one FILE");
    Loaded loaded;
    if (const int status = LoadToShow(path, &loaded); status != kDone) return status;
    ListAlgorithms(loaded.config, "");
    return kDone;
  }
  if (verb == "remove") {
    if (line.words.size() != 4) return Usage("algorithm remove takes FILE and ID");
    const std::string& id = line.words[3];
    return Edit(line, path, [&](DataConfig& config, std::string* done) {
      // The loop returns straight after erase, which invalidates entry; the failure below it is
      // reached only when no id matched.
      for (auto entry = config.AlgorithmList.begin(); entry != config.AlgorithmList.end(); ++entry) {
        if (entry->ID == id) {
          crypto::WipeSecrets(*entry);
          config.AlgorithmList.erase(entry);
          *done = "removed algorithm " + id;
          return kDone;
        }
      }
      return Fail("cannot remove algorithm " + id, "there is no such algorithm");
    });
  }
  return Usage("algorithm add|remove|list");
}

// ---- show --------------------------------------------------------------------

int Show(const CommandLine& line) {
  if (line.words.size() != 2) return Usage("show takes one FILE");
  Loaded loaded;
  if (const int status = LoadToShow(line.words[1], &loaded); status != kDone) return status;
  // Log2N is converted to int because a one-byte integer would print as a character; a value of 15
  // shows as 2^15, that is N = 32768.
  std::cout << "file: " << line.words[1] << "\n"
            << "last modified: " << loaded.header.LastModifiedTime.ToString("yyyy-MM-dd HH:mm:ss") << "\n"
            << "options: " << OptionsText(loaded.config) << " (" << loaded.config.Security.Options << ")\n"
            << "scrypt cost: 2^" << int(loaded.cost.Log2N) << ", r " << loaded.cost.R << ", p " << loaded.cost.P
            << "\n"
            << "users: " << loaded.config.UserList.size() << "\n";
  for (const crypto::UserConfig& user : loaded.config.UserList)
    std::cout << "  " << user.Name.value_or("(no name)") << "\t" << ModeName(user.Mode) << "\n";
  std::cout << "algorithms: " << loaded.config.AlgorithmList.size() << "\n";
  ListAlgorithms(loaded.config, "  ");
  return kDone;
}

// ---- the command line ----------------------------------------------------------

// A command of the tool: its parser and the words that name it ("user",
// "add"), and the function that runs it on the line its arguments make.
struct Command {
  // Owned by the CLI::App it was added to, so a Command must not outlive the parser.
  CLI::App* app;
  std::vector<std::string> words;
  int (*run)(const CommandLine&);
};

// The words, values and flags of the command given, in the form the
// commands read: its words, then its arguments in order; every option given
// (the options keep their values in the parser, read here).
CommandLine LineOf(const Command& command) {
  CommandLine line;
  line.words = command.words;
  // get_options keeps the order of declaration, which fixes the order of words: FILE must be
  // declared before NAME or ID.
  for (const CLI::Option* option : command.app->get_options()) {
    // Options not given are left out, so contains() and find() in the commands tell whether the
    // user gave them.
    if (option->count() == 0 || option == command.app->get_help_ptr()) continue;
    // Positionals become words. Flags expect no value, which tells them from options such as
    // --cost; get_name includes the dashes, so keys read "--force".
    if (option->get_positional()) {
      line.words.push_back(option->results().front());
    } else if (option->get_expected_min() == 0) {
      line.flags.insert(option->get_name());
    } else {
      line.values[option->get_name()] = option->results().front();
    }
  }
  // The validator has already limited the text to digits up to 86400, so stoul cannot throw and
  // 86400 * 1000 = 86400000 fits 32 bits.
  if (const auto wait = line.values.find("--wait"); wait != line.values.end()) {
    line.waitMs = static_cast<uint32_t>(std::stoul(wait->second)) * 1000;
  }
  return line;
}

// A validator from a parse function: the value, or why it is not one.
template <typename Parse>
CLI::Validator Accepting(Parse parse, std::string what) {
  return CLI::Validator([parse, what](std::string& text) { return parse(text) ? std::string() : "\"" + text + "\" " + what; },
                        "");
}

// Declares every command with its arguments and options.
std::vector<Command> DeclareCommands(CLI::App& app) {
  using zv::tools::CommandLine;
  // Must be called first for each command, because FILE is expected right after the command's
  // words.
  const auto file = [](CLI::App* c) {
    c->add_option("FILE", "the security file")->required()->type_name("");
  };
  // Given only to commands that change FILE; the others have no --wait to parse.
  const auto wait = [](CLI::App* c) {
    c->add_option("--wait", "wait at most this long for another edit of FILE, default 30 (0 to 86400)")
        ->type_name("SECONDS")
        ->check(zv::tools::WholeNumber(0, 24 * 3600));
  };
  std::vector<Command> commands;

  CLI::App* create = CommandLine::AddCommand(app, "create", "a new security file, security disabled");
  file(create);
  // This check discards the parsed cost; Create parses the same text again to use it.
  create->add_option("--cost", "the scrypt cost, default 15,8,1")
      ->type_name("LOG2N,R,P")
      ->check(Accepting([](const std::string& t) { crypto::ScryptCost cost; return ParseCost(t, &cost); },
                        "is not LOG2N,R,P (three whole numbers, LOG2N at most 255)"));
  create->add_flag("--force")->description("replace FILE if it exists");
  wait(create);
  commands.push_back({create, {"create"}, Create});

  CLI::App* user = CommandLine::AddCommand(app, "user", "add, remove or list users");
  // Makes `zvsecurity user` alone bad usage, so UserCommand always has a verb.
  user->require_subcommand(1);
  CLI::App* userAdd = CommandLine::AddCommand(*user, "add", "add the user NAME; the password from --password-file or standard input");
  file(userAdd);
  userAdd->add_option("NAME", "the user's name (not empty)")->required()->type_name("");
  userAdd->add_option("--mode", "registered (the default) or debug-tools")
      ->type_name("MODE")
      ->check(Accepting([](const std::string& t) { return t == "registered" || t == "debug-tools"; },
                        "is not registered or debug-tools"));
  userAdd->add_option("--password-file", "the password on the first line of PATH")->type_name("PATH");
  wait(userAdd);
  commands.push_back({userAdd, {"user", "add"}, UserCommand});
  CLI::App* userRemove = CommandLine::AddCommand(*user, "remove", "remove the user NAME");
  file(userRemove);
  userRemove->add_option("NAME", "the user's name")->required()->type_name("");
  wait(userRemove);
  commands.push_back({userRemove, {"user", "remove"}, UserCommand});
  CLI::App* userList = CommandLine::AddCommand(*user, "list", "list the users and their modes");
  file(userList);
  commands.push_back({userList, {"user", "list"}, UserCommand});

  CLI::App* options = CommandLine::AddCommand(app, "options", "show the security options, or set them to VALUE");
  file(options);
  options->add_option("VALUE", "disable, none or allow-debug-tools")
      ->type_name("")
      ->check(Accepting([](const std::string& t) { return t == "disable" || t == "none" || t == "allow-debug-tools"; },
                        "is not disable, none or allow-debug-tools"));
  wait(options);
  commands.push_back({options, {"options"}, Options});

  CLI::App* algorithm = CommandLine::AddCommand(app, "algorithm", "add, remove or list encryption algorithms");
  algorithm->require_subcommand(1);
  CLI::App* algorithmAdd = CommandLine::AddCommand(
      *algorithm, "add", "add the algorithm ID of kind ALGORITHM; its key from --key-file or standard input");
  file(algorithmAdd);
  algorithmAdd->add_option("ID", "the algorithm's id (not empty)")->required()->type_name("");
  algorithmAdd->add_option("ALGORITHM", "none, aes, des, rc2, rijndael, tripledes, rc4 or 0 to 6")
      ->required()
      ->type_name("")
      ->check(Accepting([](const std::string& t) { return ParseAlgorithm(t).has_value(); }, "is no algorithm"));
  algorithmAdd->add_flag("--history")->description("a history algorithm");
  // Kept in a variable for excludes below: --generate and --key-file together are bad usage.
  CLI::Option* generate = algorithmAdd->add_flag("--generate")->description("a random key and IV");
  algorithmAdd->add_option("--key-file", "the key (and IV) as hex lines of PATH")
      ->type_name("PATH")
      ->excludes(generate);
  wait(algorithmAdd);
  commands.push_back({algorithmAdd, {"algorithm", "add"}, AlgorithmCommand});
  CLI::App* algorithmRemove = CommandLine::AddCommand(*algorithm, "remove", "remove the algorithm ID");
  file(algorithmRemove);
  algorithmRemove->add_option("ID", "the algorithm's id")->required()->type_name("");
  wait(algorithmRemove);
  commands.push_back({algorithmRemove, {"algorithm", "remove"}, AlgorithmCommand});
  CLI::App* algorithmList = CommandLine::AddCommand(*algorithm, "list", "list the algorithms (never a key)");
  file(algorithmList);
  commands.push_back({algorithmList, {"algorithm", "list"}, AlgorithmCommand});

  CLI::App* show = CommandLine::AddCommand(app, "show", "everything but passwords and keys");
  file(show);
  commands.push_back({show, {"show"}, Show});
  return commands;
}

}  // namespace

int RunCommand(int argc, char** argv) {
  zv::tools::CommandLine commandLine("zvsecurity", kDescription, kExitStatuses);
  CLI::App& app = commandLine.app();
  // Exactly one command per call; none at all makes Parse say "no command given".
  app.require_subcommand(1);
  // The commands must be declared before Parse, which fills the options LineOf reads.
  const std::vector<Command> commands = DeclareCommands(app);
  if (const std::optional<int> status = commandLine.Parse(argc, argv)) return *status;
  for (const Command& command : commands) {
    // Top-level "user" and "algorithm" are not in the list, only the commands under them, so the
    // first match is the command to run.
    if (command.app->parsed()) return command.run(LineOf(command));
  }
  return kUsage;
}

}  // namespace zv::security_tool
