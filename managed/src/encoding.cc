/*
 * Finds the encoding object for a code page and keeps the process-wide default. GetEncoding
 * answers the four built-in code pages from function-local statics and sends the rest to a
 * registry that opens each one on first request. The public conversion calls wrap the virtual
 * Append methods, which do the real work. The default is one atomic number, filled from the
 * environment on first use unless SetDefaultCodePage has already stored one.
 */
#include "zv/managed/encoding.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "builtin_encodings.h"
#include "iconv_encoding.h"
#include "zv/managed/exceptions.h"

namespace zv::managed {
namespace {

constexpr const char* kDefaultCodePageVariable = "ZV_DEFAULT_CODE_PAGE";

// The code page encodings made so far. They live as long as the process:
// callers hold references to them.
class Registry {
 public:
  const Encoding& Get(int code_page) {
    // Held through the opening as well, so two threads asking for the same new code page get the
    // same object. A failed opening is not stored, and the next request tries again.
    std::lock_guard lock(mutex_);
    auto found = encodings_.find(code_page);
    if (found != encodings_.end()) return *found->second;
    const char* charset = IconvCharsetOf(code_page);
    std::unique_ptr<IconvEncoding> encoding = charset ? IconvEncoding::Open(code_page, charset) : nullptr;
    if (!encoding) {
      throw NotSupportedException("No data is available for encoding " + std::to_string(code_page) + ".");
    }
    return *encodings_.emplace(code_page, std::move(encoding)).first->second;
  }

 private:
  std::mutex mutex_;
  std::map<int, std::unique_ptr<IconvEncoding>> encodings_;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: references outlive static destruction
  return *registry;
}

// 0 until the setting is first read or set.
std::atomic<int> default_code_page{0};

int CodePageFromEnvironment() {
  const char* value = std::getenv(kDefaultCodePageVariable);
  if (value == nullptr || *value == '\0') return Encoding::kUtf8;
  char* end = nullptr;
  const long number = std::strtol(value, &end, 10);
  // Trailing characters such as in "1252x" are refused. Zero must be refused too, because
  // default_code_page uses it to mean unset.
  if (*end != '\0' || number <= 0 || number > 65535) {
    throw NotSupportedException(std::string("The default code page setting ") + kDefaultCodePageVariable + "=" +
                                value + " is not a code page number.");
  }
  return static_cast<int>(number);
}

}  // namespace

Encoding::~Encoding() = default;

std::vector<uint8_t> Encoding::GetBytes(std::string_view text) const {
  std::vector<uint8_t> out;
  AppendBytes(text, out);
  return out;
}

// Encodes everything just to measure it; the built-in encodings override this with cheaper counts.
size_t Encoding::GetByteCount(std::string_view text) const { return GetBytes(text).size(); }

std::string Encoding::GetString(std::span<const uint8_t> bytes) const {
  std::string out;
  AppendString(bytes, out);
  return out;
}

const Encoding& Encoding::ASCII() {
  static const AsciiEncoding encoding;
  return encoding;
}

const Encoding& Encoding::UTF8() {
  static const Utf8Encoding encoding;
  return encoding;
}

const Encoding& Encoding::Unicode() {
  static const Utf16Encoding encoding(false);
  return encoding;
}

const Encoding& Encoding::BigEndianUnicode() {
  static const Utf16Encoding encoding(true);
  return encoding;
}

const Encoding& Encoding::GetEncoding(int code_page) {
  switch (code_page) {
    case kAscii: return ASCII();
    case kUtf8: return UTF8();
    case kUtf16LittleEndian: return Unicode();
    case kUtf16BigEndian: return BigEndianUnicode();
    default: return TheRegistry().Get(code_page);
  }
}

int Encoding::DefaultCodePage() {
  int code_page = default_code_page.load(std::memory_order_acquire);
  if (code_page == 0) {
    // If this raises, the stored value stays 0 and the next call reads the environment again.
    const int from_environment = CodePageFromEnvironment();
    // A SetDefaultCodePage that ran meanwhile wins.
    default_code_page.compare_exchange_strong(code_page, from_environment, std::memory_order_acq_rel);
    // Loads again because either this thread's number or another thread's may have been stored;
    // all callers then see the same one.
    code_page = default_code_page.load(std::memory_order_acquire);
  }
  return code_page;
}

const Encoding& Encoding::Default() { return GetEncoding(DefaultCodePage()); }

void Encoding::SetDefaultCodePage(int code_page) {
  // Must come before the store, so that a refused code page leaves the old default in place.
  GetEncoding(code_page);  // raises for an unsupported code page
  default_code_page.store(code_page, std::memory_order_release);
}

}  // namespace zv::managed
