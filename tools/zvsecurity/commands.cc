/*
 * Turns a list of words into one command on a security file and returns its exit status.
 * RunCommand parses the words once and picks the command. Commands that change an existing file go
 * through Edit, which loads it, applies the change in memory and writes the whole file back;
 * create writes an empty configuration without loading, and the listing commands only load.
 * Loading and saving both take the key from the identity setting, so a file has to be read under
 * the identity it was written with.
 */
#include "commands.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "Zentrova/Security/Cryptography/DataEncryptor.h"
#include "Zentrova/Security/Cryptography/EncryptReadWriter.h"
#include "Zentrova/Security/SecurityManager.h"
#include "Zentrova/Security/SecuritySettings.h"
#include "secret_input.h"
#include "zv/platform/local_time.h"

namespace zv::security_tool {
namespace {

namespace crypto = Zentrova::Security::Cryptography;
using crypto::AlgorithmID;
using crypto::DataConfig;
using crypto::DataEncryptHeader;
using crypto::EncryptReadWriter;

// Exit statuses. Inside Edit, kDone is also the signal from a change that the file is to be saved.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char kHelp[] =
    "usage: zvsecurity COMMAND FILE [ARGUMENTS]\n"
    "\n"
    "  create FILE [--cost LOG2N,R,P] [--force]    a new security file, security disabled\n"
    "  user add FILE NAME [--mode registered|debug-tools] [--password-file PATH]\n"
    "  user remove FILE NAME\n"
    "  user list FILE\n"
    "  options FILE [disable|none|allow-debug-tools]\n"
    "  algorithm add FILE ID ALGORITHM [--history] [--generate | --key-file PATH]\n"
    "  algorithm remove FILE ID\n"
    "  algorithm list FILE\n"
    "  show FILE                                   everything but passwords and keys\n"
    "\n"
    "Passwords and keys are never given as arguments. A password is the first\n"
    "line of --password-file or of standard input. A key is given as hex on the\n"
    "first line of --key-file or of standard input, its IV (where the algorithm\n"
    "takes one) as hex on the second; --generate makes both at random (a 32-byte\n"
    "key for AES and Rijndael, 16 for RC2 and RC4, the algorithm's size otherwise).\n"
    "ALGORITHM is none, aes, des, rc2, rijndael, tripledes, rc4 or 0 to 6.\n"
    "\n"
    "The file is keyed by the identity setting (ZV_SECURITY_IDENTITY_FILE,\n"
    "ZV_SECURITY_IDENTITY, or the shared default), as the security manager reads\n"
    "it. Files are written with mode 0600 through a synced temporary file.\n";

// The command is words[0], so FILE is words[1], or words[2] where a verb such as add comes
// between. Options may stand anywhere among the words.
struct CommandLine {
  std::vector<std::string> words;
  std::map<std::string, std::string> values;  // --name VALUE
  std::set<std::string> flags;                // --name
};

// The two sets serve all commands alike: Parse checks that an option is known, not that the
// command at hand uses it. A new option must be entered here before any command can see it.
const std::set<std::string> kValueOptions = {"--cost", "--mode", "--password-file", "--key-file"};
const std::set<std::string> kFlagOptions = {"--force", "--history", "--generate", "--help"};

bool Parse(const std::vector<std::string>& arguments, CommandLine* line, std::string* error) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Whatever does not start with two dashes is a word, even -x or an empty argument.
    if (argument.rfind("--", 0) != 0) {
      line->words.push_back(argument);
    } else if (kFlagOptions.contains(argument)) {
      line->flags.insert(argument);
    } else if (kValueOptions.contains(argument) && i + 1 < arguments.size()) {
      // The next argument is the value whatever it looks like, so --cost --force sets the cost
      // text to --force. When an option is repeated, the last value stays.
      line->values[argument] = arguments[++i];
    } else {
      *error = "unknown option or missing value: " + argument;
      return false;
    }
  }
  return true;
}

// Returns the status so that callers can report and leave in a single return statement.
int Fail(const std::string& message) {
  std::cerr << "zvsecurity: " << message << "\n";
  return kFailed;
}

int Usage(const std::string& message) {
  std::cerr << "zvsecurity: " << message << "\n(zvsecurity --help lists the commands)\n";
  return kUsage;
}

// No value means the identity could not be read. Load and Save then stop with an error instead of
// going on with some other key.
std::optional<std::string> Identity() {
  return Zentrova::Security::SecuritySettings::FromEnvironment().Identity;
}

// A security file read for editing.
struct Loaded {
  DataEncryptHeader header;
  DataConfig config;
  // Kept from the file so that Edit saves with the same cost it was read with, not with the
  // default.
  crypto::ScryptCost cost;
};

// On false, error holds the message and loaded may be filled in part, so callers use it only after
// true.
bool Load(const std::string& path, Loaded* loaded, std::string* error) {
  const std::optional<std::string> identity = Identity();
  if (!identity) {
    *error = "the identity key file cannot be read";
    return false;
  }
  EncryptReadWriter reader(path);
  if (!reader.Open(*identity) || !reader.Read(loaded->header, loaded->config)) {
    *error = path + ": " + reader.LastError();
    return false;
  }
  // Taken last, once the file has been opened and read.
  loaded->cost = reader.Cost();
  return true;
}

bool Save(const std::string& path, const DataConfig& config, const crypto::ScryptCost& cost, std::string* error) {
  const std::optional<std::string> identity = Identity();
  if (!identity) {
    *error = "the identity key file cannot be read";
    return false;
  }
  // Every save stamps a fresh header with the local time; the header that was loaded is not
  // written back.
  const DataEncryptHeader header{zv::managed::DateTime(static_cast<int64_t>(zv::platform::LocalTicksNow()))};
  if (!EncryptReadWriter::Write(path, *identity, header, config, cost, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

// Loads FILE, lets `change` edit it, saves it when change returns kDone.
template <typename Change>
int Edit(const std::string& path, Change change) {
  Loaded loaded;
  std::string error;
  if (!Load(path, &loaded, &error)) return Fail(error);
  // The change works on the copy in memory. When it returns another status it has already reported
  // its error, and the file stays as it was: adding a user who exists gives kFailed and never gets
  // to Save.
  const int status = change(loaded.config);
  if (status != kDone) return status;
  if (!Save(path, loaded.config, loaded.cost, &error)) return Fail(error);
  return kDone;
}

// ---- create ------------------------------------------------------------------

bool ParseCost(const std::string& text, crypto::ScryptCost* cost) {
  unsigned log2n = 0, r = 0, p = 0;
  char end = 0;
  // The final %c catches trailing text: 15,8,1 converts three items and passes, while 15,8,1x
  // converts four and is refused. The first number has to fit the single byte it is stored in,
  // hence the limit of 255.
  if (std::sscanf(text.c_str(), "%u,%u,%u%c", &log2n, &r, &p, &end) != 3 || log2n > 255) return false;
  *cost = crypto::ScryptCost{static_cast<uint8_t>(log2n), r, p};
  return true;
}

int Create(const CommandLine& line) {
  // The command itself counts as a word, so two words mean exactly one FILE. The other counts in
  // these commands work the same way.
  if (line.words.size() != 2) return Usage("create takes one FILE");
  const std::string& path = line.words[1];
  crypto::ScryptCost cost;
  if (line.values.contains("--cost") && !ParseCost(line.values.at("--cost"), &cost))
    return Usage("--cost is LOG2N,R,P");
  // Checked before saving, because the write replaces what stands at the path.
  if (!line.flags.contains("--force") && ::access(path.c_str(), F_OK) == 0)
    return Fail(path + " exists (--force replaces it)");
  std::string error;
  // Goes straight to Save, not through Edit, since there is no file to load yet.
  if (!Save(path, DataConfig{}, cost, &error)) return Fail(error);
  std::cout << "created " << path << "\n";
  return kDone;
}

// ---- users -------------------------------------------------------------------

const char* ModeName(crypto::UserMode mode) {
  // Any mode other than Registered is shown as debug-tools.
  return mode == crypto::UserMode::Registered ? "registered" : "debug-tools";
}

// Compares keys made by UserNameKey, not the names as typed, so two spellings with the same key
// are one user. An entry without a name never matches. The result is the end of the list when
// nobody is found, and it holds only until the list changes.
std::vector<crypto::UserConfig>::iterator FindUser(DataConfig& config, const std::string& name) {
  const std::string key = Zentrova::Security::UserNameKey(name);
  for (auto user = config.UserList.begin(); user != config.UserList.end(); ++user) {
    if (user->Name && Zentrova::Security::UserNameKey(*user->Name) == key) return user;
  }
  return config.UserList.end();
}

int UserCommand(const CommandLine& line) {
  // Every verb needs at least these three words, and the check keeps the two accesses below in
  // range.
  if (line.words.size() < 3) return Usage("user add|remove|list FILE ...");
  const std::string& verb = line.words[1];
  const std::string& path = line.words[2];
  if (verb == "list") {
    if (line.words.size() != 3) return Usage("user list takes one FILE");
    Loaded loaded;
    std::string error;
    if (!Load(path, &loaded, &error)) return Fail(error);
    for (const crypto::UserConfig& user : loaded.config.UserList)
      std::cout << user.Name.value_or("(no name)") << "\t" << ModeName(user.Mode) << "\n";
    return kDone;
  }
  if (line.words.size() != 4) return Usage("user " + verb + " takes FILE and NAME");
  const std::string& name = line.words[3];
  if (verb == "add") {
    // Settled before Edit is called, so a bad --mode is refused without reading the file.
    crypto::UserMode mode = crypto::UserMode::Registered;
    if (line.values.contains("--mode")) {
      const std::string& text = line.values.at("--mode");
      if (text == "debug-tools") mode = crypto::UserMode::DebugTools;
      else if (text != "registered") return Usage("--mode is registered or debug-tools");
    }
    return Edit(path, [&](DataConfig& config) {
      // Asked before the password is read, so that a name already taken is refused without one.
      if (FindUser(config, name) != config.UserList.end()) return Fail("user " + name + " exists");
      std::string error;
      const auto passwordFile = line.values.find("--password-file");
      // Without --password-file an empty path is passed, which stands for standard input.
      std::optional<std::string> password =
          ReadSecretLine(passwordFile == line.values.end() ? "" : passwordFile->second, "password", &error);
      if (!password) return Fail(error);
      config.UserList.push_back(crypto::UserConfig{name, std::move(password), mode});
      std::cout << "added user " << name << "\n";
      return kDone;
    });
  }
  if (verb == "remove") {
    return Edit(path, [&](DataConfig& config) {
      const auto user = FindUser(config, name);
      if (user == config.UserList.end()) return Fail("no user " + name);
      config.UserList.erase(user);
      std::cout << "removed user " << name << "\n";
      return kDone;
    });
  }
  return Usage("user add|remove|list");
}

// ---- options -----------------------------------------------------------------

std::string OptionsText(const DataConfig& config) {
  // This manager exists only to put the option bits into words. It gets no file and default
  // settings, then the loaded configuration, so the text is the one the manager itself reports.
  Zentrova::Security::SecurityManager describer("", Zentrova::Security::SecuritySettings{});
  describer.SetConfig(config.Security);
  return describer.GetSecurityInfo().Options;
}

int Options(const CommandLine& line) {
  if (line.words.size() != 2 && line.words.size() != 3) return Usage("options FILE [VALUE]");
  const std::string& path = line.words[1];
  // With no value the command only reads and prints; a third word makes it an edit.
  if (line.words.size() == 2) {
    Loaded loaded;
    std::string error;
    if (!Load(path, &loaded, &error)) return Fail(error);
    std::cout << OptionsText(loaded.config) << "\n";
    return kDone;
  }
  // The name none does not switch security off: it means enabled with no extra access, while
  // disable clears every bit.
  const std::map<std::string, int32_t> kValues = {
      {"disable", 0},
      {"none", crypto::SecurityOptions::Enabled},
      {"allow-debug-tools", crypto::SecurityOptions::Enabled | crypto::SecurityOptions::AllowDebugToolsAccess},
  };
  // Looked up before Edit, so an unknown value never touches the file. The lambda uses this
  // iterator, which is valid because the map lives until Edit returns.
  const auto value = kValues.find(line.words[2]);
  if (value == kValues.end()) return Usage("options are disable, none or allow-debug-tools");
  return Edit(path, [&](DataConfig& config) {
    // Replaces the whole value, so bits that none of the three names cover are dropped.
    config.Security.Options = value->second;
    std::cout << OptionsText(config) << "\n";
    return kDone;
  });
}

// ---- algorithms --------------------------------------------------------------

std::optional<AlgorithmID> ParseAlgorithm(const std::string& text) {
  const std::map<std::string, AlgorithmID> kNames = {
      {"none", AlgorithmID::None}, {"aes", AlgorithmID::AES},           {"des", AlgorithmID::DES},
      {"rc2", AlgorithmID::RC2},   {"rijndael", AlgorithmID::Rijndael}, {"tripledes", AlgorithmID::TripleDES},
      {"rc4", AlgorithmID::RC4},
  };
  // The names match in lower case only.
  if (const auto named = kNames.find(text); named != kNames.end()) return named->second;
  // A single digit is the algorithm's number itself: 4 gives the enumerator with value 4, while 7
  // and 04 are refused.
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '6') return static_cast<AlgorithmID>(text[0] - '0');
  return std::nullopt;
}

const char* AlgorithmName(AlgorithmID algorithm) {
  switch (algorithm) {
    case AlgorithmID::None: return "none";
    case AlgorithmID::AES: return "aes";
    case AlgorithmID::DES: return "des";
    case AlgorithmID::RC2: return "rc2";
    case AlgorithmID::Rijndael: return "rijndael";
    case AlgorithmID::TripleDES: return "tripledes";
    case AlgorithmID::RC4: return "rc4";
  }
  // The switch has no default, which lets a compiler warn when an enumerator is added and not
  // listed. A value outside the list ends here.
  return "unknown";
}

// Two digits make one byte, the high one first: 2b gives 2 * 16 + 11 = 43. An odd length, a blank
// or a 0x prefix is refused. Empty text is not a failure but gives an empty vector, which
// ReadKeyMaterial relies on when there is no IV.
std::optional<std::vector<uint8_t>> ParseHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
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
  const std::string path = keyFile == line.values.end() ? "" : keyFile->second;
  std::ifstream file;
  // Points to standard input unless a path is given; file is declared outside the branch so that
  // it is still open when the lines are read.
  std::istream* in = &std::cin;
  if (!path.empty()) {
    file.open(path, std::ios::binary);
    in = &file;
  }
  std::string keyLine, ivLine;
  // A file that could not be opened makes the stream test false, so it gives the same message as
  // empty input.
  if (!*in || !std::getline(*in, keyLine)) {
    *error = "no key given";
    return false;
  }
  // A missing second line is no error here: ivLine stays empty, and whether that will do is left
  // to the trial in AlgorithmAdd. For an algorithm without an IV the line is not read at all.
  if (ivLength > 0) std::getline(*in, ivLine);
  for (std::string* text : {&keyLine, &ivLine}) {
    // getline removes the newline but not the carriage return before it, which ParseHex would
    // refuse as a digit.
    if (!text->empty() && text->back() == '\r') text->pop_back();
  }
  const auto key = ParseHex(keyLine);
  const auto iv = ParseHex(ivLine);
  if (!key || !iv) {
    *error = "the key and IV are given as hex";
    return false;
  }
  // The entry is filled only once both texts have been decoded, so a failure leaves it unchanged.
  entry->Key = *key;
  entry->IV = *iv;
  return true;
}

// Lengths are in bytes. This table serves --generate only; a key given as hex keeps the length it
// came with.
size_t GeneratedKeyLength(AlgorithmID algorithm) {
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

// A short read counts as failure, and the content of bytes is then not to be used. A length of 0,
// as for None, succeeds with an empty vector, because fread returns the 0 it was asked for.
bool Generate(std::vector<uint8_t>& bytes, size_t length) {
  bytes.resize(length);
  FILE* random = std::fopen("/dev/urandom", "rb");
  if (random == nullptr) return false;
  const bool ok = std::fread(bytes.data(), 1, length, random) == length;
  std::fclose(random);
  return ok;
}

// The IV length the algorithm takes, from a trial encryptor.
size_t IvLength(AlgorithmID algorithm) {
  // These two take no IV and are answered before any encryptor is built.
  if (algorithm == AlgorithmID::RC4 || algorithm == AlgorithmID::None) return 0;
  crypto::DataEncryptor probe(algorithm, "");
  // An IV is as long as one block, 16 bytes for AES.
  return static_cast<size_t>(probe.BlockSize());
}

int AlgorithmAdd(const CommandLine& line) {
  if (line.words.size() != 5) return Usage("algorithm add FILE ID ALGORITHM");
  const std::string& path = line.words[2];
  const std::string& id = line.words[3];
  const std::optional<AlgorithmID> algorithm = ParseAlgorithm(line.words[4]);
  if (!algorithm) return Usage("unknown algorithm " + line.words[4]);
  crypto::DataEncryptConfig entry;
  entry.ID = id;
  entry.AlgoID = *algorithm;
  entry.IsHistory = line.flags.contains("--history");
  std::string error;
  // --generate wins over --key-file: with both given, the key file is not read.
  if (line.flags.contains("--generate")) {
    if (!Generate(entry.Key, GeneratedKeyLength(*algorithm)) || !Generate(entry.IV, IvLength(*algorithm)))
      return Fail("no random bytes");
  } else if (!ReadKeyMaterial(line, &entry, IvLength(*algorithm), &error)) {
    return Fail(error);
  }
  // The manager opens it the same way when it loads the file.
  std::unique_ptr<crypto::DataEncryptor> trial = entry.AlgoID == AlgorithmID::RC4
                                                     ? std::make_unique<crypto::RC4>(id)
                                                     : std::make_unique<crypto::DataEncryptor>(entry.AlgoID, id);
  // The trial comes before Edit, so key material the encryptor will not open with is reported in
  // its own words and the file is not even loaded.
  trial->SetKey(entry.Key);
  if (entry.AlgoID != AlgorithmID::RC4) trial->SetIV(entry.IV);
  if (!trial->Open()) return Fail(trial->LastError());
  trial->Close();
  return Edit(path, [&](DataConfig& config) {
    // IDs are compared as they stand, not through a key as user names are. The check is part of
    // the change because the list is known only after loading.
    for (const crypto::DataEncryptConfig& held : config.AlgorithmList) {
      if (held.ID == id) return Fail("algorithm " + id + " exists");
    }
    config.AlgorithmList.push_back(entry);
    std::cout << "added algorithm " << id << "\n";
    return kDone;
  });
}

// Shows the length of a key, never its bytes. The list command passes an empty indent, and show
// passes two blanks to set the entries under their heading.
void ListAlgorithms(const DataConfig& config, const char* indent) {
  for (const crypto::DataEncryptConfig& entry : config.AlgorithmList) {
    std::cout << indent << entry.ID << "\t" << AlgorithmName(entry.AlgoID) << "\tkey " << entry.Key.size()
              << " bytes" << (entry.IsHistory ? "\thistory" : "") << "\n";
  }
}

int AlgorithmCommand(const CommandLine& line) {
  if (line.words.size() < 3) return Usage("algorithm add|remove|list FILE ...");
  const std::string& verb = line.words[1];
  const std::string& path = line.words[2];
  // Handed over before any further count, since AlgorithmAdd checks its own five words.
  if (verb == "add") return AlgorithmAdd(line);
  if (verb == "list") {
    if (line.words.size() != 3) return Usage("algorithm list takes one FILE");
    Loaded loaded;
    std::string error;
    if (!Load(path, &loaded, &error)) return Fail(error);
    ListAlgorithms(loaded.config, "");
    return kDone;
  }
  if (verb == "remove") {
    if (line.words.size() != 4) return Usage("algorithm remove takes FILE and ID");
    const std::string& id = line.words[3];
    return Edit(path, [&](DataConfig& config) {
      for (auto entry = config.AlgorithmList.begin(); entry != config.AlgorithmList.end(); ++entry) {
        if (entry->ID == id) {
          // Erasing invalidates the iterator, so the loop must be left at once; the return does
          // that.
          config.AlgorithmList.erase(entry);
          std::cout << "removed algorithm " << id << "\n";
          return kDone;
        }
      }
      return Fail("no algorithm " + id);
    });
  }
  return Usage("algorithm add|remove|list");
}

// ---- show --------------------------------------------------------------------

int Show(const CommandLine& line) {
  if (line.words.size() != 2) return Usage("show takes one FILE");
  Loaded loaded;
  std::string error;
  if (!Load(line.words[1], &loaded, &error)) return Fail(error);
  // The options appear as text and as the stored number. Log2N is cast to int because a byte-sized
  // integer would be streamed as a character.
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

}  // namespace

int RunCommand(const std::vector<std::string>& arguments) {
  CommandLine line;
  std::string error;
  if (!Parse(arguments, &line, &error)) return Usage(error);
  // Help comes before the check for a missing command, so --help alone is not bad usage. It also
  // wins over a complete command, which is then not run. The word help counts only in first place.
  if (line.flags.contains("--help") || (!line.words.empty() && line.words[0] == "help")) {
    std::cout << kHelp;
    return kDone;
  }
  if (line.words.empty()) return Usage("no command");
  const std::string& command = line.words[0];
  if (command == "create") return Create(line);
  if (command == "user") return UserCommand(line);
  if (command == "options") return Options(line);
  if (command == "algorithm") return AlgorithmCommand(line);
  if (command == "show") return Show(line);
  return Usage("unknown command " + command);
}

}  // namespace zv::security_tool
