#include "iconv_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <unordered_map>
#include <utility>

#include "zv/managed/utf.h"
#include "zv/managed/exceptions.h"

namespace zv::managed {
namespace {

struct CodePageName {
  int code_page;
  const char* charset;
};

// Windows code page numbers and the glibc charset that converts each.
constexpr CodePageName kCodePages[] = {
    {37, "IBM037"},         {437, "IBM437"},       {500, "IBM500"},       {737, "CP737"},
    {775, "CP775"},         {850, "IBM850"},       {852, "IBM852"},       {855, "IBM855"},
    {857, "IBM857"},        {860, "IBM860"},       {861, "IBM861"},       {862, "IBM862"},
    {863, "IBM863"},        {864, "IBM864"},       {865, "IBM865"},       {866, "IBM866"},
    {869, "IBM869"},        {874, "CP874"},        {875, "IBM875"},       {932, "CP932"},
    {936, "GBK"},           {949, "UHC"},          {950, "BIG5"},         {1026, "IBM1026"},
    {1047, "IBM1047"},      {1140, "IBM1140"},     {1141, "IBM1141"},     {1142, "IBM1142"},
    {1143, "IBM1143"},      {1144, "IBM1144"},     {1145, "IBM1145"},     {1146, "IBM1146"},
    {1147, "IBM1147"},      {1148, "IBM1148"},     {1149, "IBM1149"},     {1250, "CP1250"},
    {1251, "CP1251"},       {1252, "CP1252"},      {1253, "CP1253"},      {1254, "CP1254"},
    {1255, "CP1255"},       {1256, "CP1256"},      {1257, "CP1257"},      {1258, "CP1258"},
    {1361, "JOHAB"},        {10000, "MACINTOSH"},  {10007, "MAC-CYRILLIC"}, {12000, "UTF-32LE"},
    {12001, "UTF-32BE"},    {20273, "IBM273"},     {20277, "IBM277"},     {20278, "IBM278"},
    {20280, "IBM280"},      {20284, "IBM284"},     {20285, "IBM285"},     {20297, "IBM297"},
    {20866, "KOI8-R"},      {20871, "IBM871"},     {20932, "EUC-JP"},     {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},  {28592, "ISO-8859-2"}, {28593, "ISO-8859-3"}, {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"}, {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},  {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"}, {50220, "ISO-2022-JP"},
    {50225, "ISO-2022-KR"}, {51932, "EUC-JP"},     {51936, "EUC-CN"},     {51949, "EUC-KR"},
    {54936, "GB18030"},
};

// One conversion handle per direction, opened on first use by this thread.
class Handle {
 public:
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (cd_ != kNone) iconv_close(cd_);
  }
  // Opens the handle if needed and returns it in its initial state.
  iconv_t Reset(const char* to, const char* from) {
    if (cd_ == kNone) {
      cd_ = iconv_open(to, from);
      if (cd_ == kNone) {
        throw NotSupportedException(std::string("No conversion is available for ") + from + " to " + to + ".");
      }
    }
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    return cd_;
  }

 private:
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
  iconv_t cd_ = kNone;
};

struct ThreadHandles {
  Handle encoder;  // UTF-8 to the code page
  Handle decoder;  // the code page to UTF-8
};

ThreadHandles& HandlesFor(int code_page) {
  thread_local std::unordered_map<int, std::unique_ptr<ThreadHandles>> handles;
  std::unique_ptr<ThreadHandles>& entry = handles[code_page];
  if (!entry) entry = std::make_unique<ThreadHandles>();
  return *entry;
}

// Runs one iconv step into out, growing out while the output runs short.
// Returns false with errno set for an input error (EILSEQ, EINVAL).
template <typename Out>
bool Convert(iconv_t cd, char** in, size_t* in_left, Out& out, size_t& used) {
  for (;;) {
    if (out.size() - used < 16) out.resize(out.size() * 2 + 64);
    char* dst = reinterpret_cast<char*>(out.data()) + used;
    size_t dst_left = out.size() - used;
    const size_t result = iconv(cd, in, in_left, &dst, &dst_left);
    used = out.size() - dst_left;
    if (result != static_cast<size_t>(-1)) return true;
    if (errno != E2BIG) return false;
  }
}

}  // namespace

const char* IconvCharsetOf(int code_page) {
  for (const CodePageName& entry : kCodePages) {
    if (entry.code_page == code_page) return entry.charset;
  }
  return nullptr;
}

std::unique_ptr<IconvEncoding> IconvEncoding::Open(int code_page, const char* charset) {
  for (const auto& [to, from] : {std::pair{charset, "UTF-8"}, std::pair{"UTF-8", charset}}) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    iconv_close(cd);
  }
  return std::unique_ptr<IconvEncoding>(new IconvEncoding(code_page, charset));
}

void IconvEncoding::AppendBytes(std::string_view text, std::vector<uint8_t>& out) const {
  // iconv reports ill-formed and unmappable input alike, so the text is made
  // well-formed first: every error left is then a character to replace.
  std::string clean = utf::IsValidUtf8(text) ? std::string(text) : utf::SanitizeUtf8(text);
  iconv_t cd = HandlesFor(CodePage()).encoder.Reset(charset_.c_str(), "UTF-8");
  size_t used = out.size();
  out.resize(used + clean.size() + 16);
  char* in = clean.data();
  size_t in_left = clean.size();
  while (!Convert(cd, &in, &in_left, out, used)) {
    // The character at `in` has no form in this code page: '?' instead,
    // converted through the same handle so a shift state stays right.
    char question[] = "?";
    char* q = question;
    size_t q_left = 1;
    Convert(cd, &q, &q_left, out, used);
    size_t next = 0;
    utf::DecodeUtf8(std::string_view(in, in_left), next);
    in += next;
    in_left -= next;
  }
  // Back to the initial shift state at the end (stateful code pages).
  Convert(cd, nullptr, nullptr, out, used);
  out.resize(used);
}

void IconvEncoding::AppendString(std::span<const uint8_t> bytes, std::string& out) const {
  iconv_t cd = HandlesFor(CodePage()).decoder.Reset("UTF-8", charset_.c_str());
  size_t used = out.size();
  out.resize(used + bytes.size() * 3 + 16);
  // iconv's input pointer is not const, but it only reads through it.
  char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
  size_t in_left = bytes.size();
  while (!Convert(cd, &in, &in_left, out, used)) {
    const bool incomplete_at_end = errno == EINVAL;
    out.resize(used);
    utf::AppendUtf8(out, utf::kReplacement);
    used = out.size();
    if (incomplete_at_end) {
      in_left = 0;
      break;
    }
    ++in;
    --in_left;
  }
  out.resize(used);
}

}  // namespace zv::managed
