/*
 * Turns bytes in a named encoding into UTF-8, and works out that name from a byte-order mark or a
 * Content-Type. decode_body picks the encoding: a mark settles it, else charset_parameter pulls
 * out the label and encoding_for_label maps it through LABELS to a WHATWG name. decode answers two
 * names by itself and sends the others through ICU, first to UTF-16 and then to UTF-8, with iconv
 * tried when ICU does not load or opens no converter. The ICU helpers reach its functions through
 * icu(), so they may run only after decode has seen the table load.
 */
#include "common/charset.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include <iconv.h>

#include <cerrno>

#include "common/icu_calls.h"
#include "common/utf8.h"

namespace common::charset {
namespace {

using Label = std::pair<std::string_view, std::string_view>;

// The labels of the WHATWG Encoding Standard and the encoding each names.
constexpr std::array LABELS = std::to_array<Label>({
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"}, {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"}, {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"}, {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"}, {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"}, {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"}, {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"}, {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"}, {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"cn-big5", "Big5"}, {"csbig5", "Big5"}, {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"}, {"ms932", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"}, {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"}, {"windows-31j", "Shift_JIS"}, {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"}, {"csksc56011987", "EUC-KR"}, {"euc-kr", "EUC-KR"}, {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"}, {"ks_c_5601-1987", "EUC-KR"}, {"ks_c_5601-1989", "EUC-KR"}, {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"}, {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"}, {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"}, {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
});

// ICU's converter for each WHATWG encoding whose name ICU does not know as is.
// The Standard's Big5 is Big5-HKSCS, its Shift_JIS is Windows-31J, its EUC-KR
// is Windows-949, and its GBK decodes as gb18030 does.
constexpr std::array ICU_NAMES = std::to_array<Label>({
    {"Big5", "Big5-HKSCS"},
    {"Shift_JIS", "windows-31j"},
    {"EUC-KR", "windows-949"},
    {"GBK", "gb18030"},
    {"windows-874", "windows-874-2000"},
    {"ISO-8859-8-I", "ISO-8859-8"},
});

// Held as a code point for append_utf8 and u_strToUTF8WithSub. It also fits in one UTF-16 unit,
// which to_u_replacement relies on when it writes a length of 1.
constexpr char32_t REPLACEMENT = 0xFFFD;

// Vertical tab is not in the set. Unlike isspace, the answer does not depend on the locale, and a
// negative char is a fine argument.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Moves the ends of the view inwards and copies nothing, so the result points into the caller's
// text and must not outlive it. Text of white space alone comes back empty.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Changes the ASCII capitals alone, whatever the locale; a label with bytes above 0x7F keeps them
// and so matches nothing in LABELS.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// ICU through the text module; decode() has checked that it loaded.
const common::icu_calls::Table& icu() { return common::icu_calls::calls(); }

// ICU's own substitute may be U+001A for single-byte converters; the
// Standard replaces every unreadable sequence with U+FFFD.
void to_u_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                      UErrorCode* error) {
  // The reasons up to UCNV_IRREGULAR are the ones that report a sequence to replace. For these,
  // error arrives set to the failure and has to be cleared, or ICU would end the conversion there
  // instead of going on with the next bytes.
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  *error = U_ZERO_ERROR;
  const UChar replacement = static_cast<UChar>(REPLACEMENT);
  icu().ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

// unique_ptr calls this on each way out of decode, error returns included, but not for a null
// pointer.
struct ConverterCloser {
  void operator()(UConverter* c) const { icu().ucnv_close(c); }
};

// Names the encoding as decode was given it, not ICU's alias for it. It needs the ICU table for
// u_errorName, so decode builds a separate error when the table did not load.
common::Error unknown(std::string_view encoding, UErrorCode status) {
  return common::Error("unknown_encoding",
                       "no converter for " + std::string(encoding) + " (" + icu().u_errorName(status) + ")");
}

// The C library's converter, for the few encodings whose tables the system's
// ICU data leaves out (ISO-8859-16). A byte it cannot take becomes U+FFFD.
std::optional<std::string> decode_with_iconv(std::string_view bytes, std::string_view encoding) {
  // iconv_open wants a NUL-terminated name, which a string_view does not promise, hence the copy.
  // A refusal is answered with nothing, so that decode can report its own error.
  iconv_t cd = iconv_open("UTF-8", std::string(encoding).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  // Four bytes is the longest UTF-8 form of a character, and the 16 spare keep short input from a
  // tiny buffer: 10 bytes get 56. The size is no hard limit, since the loop empties the buffer and
  // goes on after E2BIG.
  std::vector<char> buffer(bytes.size() * 4 + 16);
  // The cast is there for iconv's signature; the input is only read. iconv moves `in` and lowers
  // `in_left`, so each round resumes where the last one stopped.
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* to = buffer.data();
    size_t to_left = buffer.size();
    const size_t done = iconv(cd, &in, &in_left, &to, &to_left);
    // Output made before a failure counts too, so it is taken before the result is looked at.
    out.append(buffer.data(), to);
    if (done != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    append_utf8(out, REPLACEMENT);  // EILSEQ, or EINVAL at the end: skip one byte
    // Each skipped byte shortens the input, so the loop ends even if iconv refuses them all; three
    // refused bytes in a row give three U+FFFD.
    ++in;
    --in_left;
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::optional<std::string_view> encoding_for_label(std::string_view label) {
  // The table is in lower case and the search is exact, so " Latin1 " has to become "latin1"
  // first; it then gives "windows-1252".
  const std::string key = lower_ascii(trim_ascii(label));
  for (const auto& [name, encoding] : LABELS) {
    // This view points at a string literal in LABELS, not at `key` or `label`, so it stays valid
    // after both are gone.
    if (name == key) return encoding;
  }
  return std::nullopt;
}

// The span looks at a constant with static storage, so a caller may keep it.
std::span<const std::pair<std::string_view, std::string_view>> labels() { return LABELS; }

std::optional<std::string> charset_parameter(std::string_view content_type) {
  // type/subtype *( ";" name "=" ( token / quoted-string ) )
  size_t i = content_type.find(';');
  // At the top of each round `i` stands on a ";" or is npos, which ends the walk. Text without any
  // ";" has no parameters and never enters the loop.
  while (i != std::string_view::npos && i < content_type.size()) {
    ++i;  // past ";"
    const size_t eq = content_type.find('=', i);
    const size_t semi = content_type.find(';', i);
    // No "=" before the next ";" means a piece without a value: in "a/b; x; charset=utf-8" the "
    // x" is passed over. When no ";" follows either, `semi` is npos and the loop ends.
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      i = semi;
      continue;
    }
    // In "application/json; charset=ISO-8859-1" the ";" is at 16 and the "=" at 25, so the name is
    // the 8 characters from 17, " charset", and the value starts at 26.
    const std::string name = lower_ascii(trim_ascii(content_type.substr(i, eq - i)));
    size_t v = eq + 1;
    while (v < content_type.size() && is_ascii_space(content_type[v])) ++v;
    std::string value;
    size_t next = std::string_view::npos;
    if (v < content_type.size() && content_type[v] == '"') {
      // Copies up to the closing quote, or to the end of the text when there is none. The content
      // is not trimmed here; encoding_for_label does that for a label.
      size_t j = v + 1;
      while (j < content_type.size() && content_type[j] != '"') {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value. A backslash at the very end of the text is kept as it is.
        if (content_type[j] == '\\' && j + 1 < content_type.size()) ++j;
        value += content_type[j++];
      }
      // Searching from the closing quote keeps a ";" inside the quotes from starting a new
      // parameter.
      next = content_type.find(';', j);
    } else {
      next = content_type.find(';', v);
      value = std::string(trim_ascii(content_type.substr(v, next == std::string_view::npos ? std::string_view::npos : next - v)));
    }
    // The first charset wins. Values of other parameters are still read, because their end is what
    // locates the next ";".
    if (name == "charset") return value;
    i = next;
  }
  return std::nullopt;
}

common::Result<std::string> decode(std::string_view bytes, std::string_view encoding) {
  std::string out;
  // This name and "x-user-defined" are settled before any converter is looked for, so they work
  // without ICU. Names are compared exactly, case included, in the spelling encoding_for_label
  // returns.
  if (encoding == "replacement") {
    // Encodings the Standard refuses to decode: one replacement for the lot.
    if (!bytes.empty()) append_utf8(out, REPLACEMENT);
    return out;
  }
  if (encoding == "x-user-defined") {
    // Bytes from 0x80 land in the private use area: 0x80 gives U+F780 and 0xFF gives 0xF780 +
    // 0x7F, U+F7FF. The unsigned loop variable keeps those bytes from turning negative.
    for (unsigned char b : bytes) append_utf8(out, b < 0x80 ? char32_t(b) : char32_t(0xF780 + b - 0x80));
    return out;
  }
  // A name that ICU_NAMES does not list goes to ICU unchanged: "GBK" becomes "gb18030", "KOI8-R"
  // stays.
  std::string icu_name(encoding);
  for (const auto& [whatwg, icu] : ICU_NAMES) {
    if (whatwg == encoding) icu_name = icu;
  }
  if (auto loaded = common::icu_calls::table(); !loaded) {
    // iconv gets the WHATWG name, not `icu_name`, whose spellings are meant for ICU.
    if (auto text = decode_with_iconv(bytes, encoding)) return *text;
    return common::Error("unknown_encoding", loaded.error().message);
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(icu().ucnv_open(icu_name.c_str(), &status));
  if (U_FAILURE(status) || !converter) {
    if (auto text = decode_with_iconv(bytes, encoding)) return *text;
    return unknown(encoding, status);
  }
  // Must come before the first ucnv_toUnicode, or bad sequences would get ICU's default treatment.
  // The context is null because the callback ignores it.
  icu().ucnv_setToUCallBack(converter.get(), to_u_replacement, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return unknown(encoding, status);

  // Whole body at once: at most four UTF-16 units per byte, plus the flush.
  std::vector<UChar> units(bytes.size() * 2 + 16);
  const char* source = bytes.data();
  const char* source_end = bytes.data() + bytes.size();
  std::vector<UChar> utf16;
  // ICU moves `source` past what it has read and the converter keeps its own state, so a round
  // after an overflow goes on from there with `units` free again. The flush flag is true in each
  // round since `source_end` is the end of the whole input; a sequence cut off there is then
  // treated as bad.
  while (true) {
    UChar* target = units.data();
    status = U_ZERO_ERROR;
    icu().ucnv_toUnicode(converter.get(), &target, units.data() + units.size(), &source, source_end, nullptr, true,
                   &status);
    // Appended before the status is checked, because a round that overflows has also filled
    // `units` with good output.
    utf16.insert(utf16.end(), units.data(), target);
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status)) return common::Error("undecodable", std::string("the body does not decode (") + icu().u_errorName(status) + ")");
    break;
  }
  // Input that yields no units, such as an empty body, is an empty string and not an error.
  if (utf16.empty()) return out;
  int32_t length = 0;
  status = U_ZERO_ERROR;
  // First pass, with no destination: it only measures. ICU reports the missing room as
  // U_BUFFER_OVERFLOW_ERROR, the expected answer here, so the check below lets that one failure
  // through. An unpaired surrogate is counted as U+FFFD.
  icu().u_strToUTF8WithSub(nullptr, 0, &length, utf16.data(), static_cast<int32_t>(utf16.size()), REPLACEMENT, nullptr,
                     &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
    return common::Error("undecodable", std::string("the body does not decode (") + icu().u_errorName(status) + ")");
  }
  out.resize(static_cast<size_t>(length));
  status = U_ZERO_ERROR;
  // Second pass, with the same input and substitute so that the measured length holds. There is no
  // room for a terminator, which ICU reports as a warning that U_FAILURE does not count.
  icu().u_strToUTF8WithSub(out.data(), length, nullptr, utf16.data(), static_cast<int32_t>(utf16.size()), REPLACEMENT,
                     nullptr, &status);
  if (U_FAILURE(status)) {
    return common::Error("undecodable", std::string("the body does not decode (") + icu().u_errorName(status) + ")");
  }
  return out;
}

common::Result<std::string> decode_body(std::string_view bytes, std::span<const std::string_view> content_types) {
  // A body shorter than the mark does not match, since substr stops at the end. The marks are
  // literals measured up to their first NUL, so one containing a zero byte would need an explicit
  // length.
  const auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  // The marks come before the headers: a body starting FF FE is read as UTF-16LE even when the
  // Content-Type says latin1.
  if (starts("\xEF\xBB\xBF")) return decode(bytes.substr(3), "UTF-8");
  if (starts("\xFF\xFE")) return decode(bytes.substr(2), "UTF-16LE");
  if (starts("\xFE\xFF")) return decode(bytes.substr(2), "UTF-16BE");
  std::string_view encoding = "UTF-8";
  if (!content_types.empty()) {
    // Later values are not consulted: with "text/plain" first and "text/plain; charset=latin1"
    // second, the body is read as UTF-8. A missing or unknown label leaves that default too.
    if (auto label = charset_parameter(content_types.front())) {
      if (auto named = encoding_for_label(*label)) encoding = *named;
    }
  }
  return decode(bytes, encoding);
}

}  // namespace common::charset
