// Reply bodies in the encoding their sender named, decoded to UTF-8.
#include "common/charset.h"

#include <gtest/gtest.h>

#include <set>

namespace {

namespace cs = common::charset;
using namespace std::string_literals;

// A byte-order mark wins over the header's charset, which wins over the UTF-8 default. Undecodable
// bytes become U+FFFD and are not an error, so each row expects a text.
TEST(CharsetTest, BodiesByByteOrderMarkThenCharsetThenUtf8) {
  struct Row {
    const char* name;
    std::string content_type;  // "" : no Content-Type
    std::string bytes;
    std::string text;
  };
  // The s suffix keeps the zero bytes inside the UTF-16 literals, which would otherwise end the
  // string. In the surrogate row the literal is split because "a" is a hex digit and would join
  // the escape before it. In the invalid UTF-8 row the "(" after \xC3 is kept: only the broken
  // lead byte is replaced.
  const std::vector<Row> rows = {
      {"ISO-8859-1 label (decoded as windows-1252)", "application/json; charset=ISO-8859-1", "Z\xFCrich \x80",
       "Zürich €"},
      {"quoted label in another case", "text/plain;Charset=\"Latin1\"", "caf\xE9", "café"},
      {"no charset: UTF-8", "application/json", "Zürich", "Zürich"},
      {"no Content-Type: UTF-8", "", "Zürich", "Zürich"},
      {"an unknown label: UTF-8", "application/json; charset=klingon", "Zürich", "Zürich"},
      {"invalid UTF-8 becomes U+FFFD", "application/json", "a\xC3(b\xFF", "a\uFFFD(b\uFFFD"},
      {"UTF-8 mark overrides the header and is removed", "text/plain; charset=iso-8859-1", "\xEF\xBB\xBFZ\xC3\xBCrich",
       "Zürich"},
      {"UTF-16LE mark", "", "\xFF\xFE" "Z\0\xFC\0"s, "Zü"},
      {"UTF-16BE mark", "text/plain; charset=utf-8", "\xFE\xFF\0Z\0\xFC"s, "Zü"},
      {"UTF-16 label means little-endian", "text/plain; charset=utf-16", "h\0i\0"s, "hi"},
      {"a lone surrogate in UTF-16", "text/plain; charset=utf-16le", "\x00\xD8" "a\0"s, "\uFFFDa"},
      {"Shift_JIS", "text/plain; charset=sjis", "\x93\xFA\x96\x7B", "日本"},
      {"windows-1251 by its cp label", "text/plain; charset=cp1251", "\xCC\xEE\xF1\xEA\xE2\xE0", "Москва"},
      {"an encoding the Standard refuses", "text/plain; charset=iso-2022-kr", "abc", "\uFFFD"},
      {"ISO-8859-16, which the system's ICU data lacks", "text/plain; charset=iso-8859-16", "\xAA", "\u0218"},
      {"x-user-defined", "text/plain; charset=x-user-defined", "a\x80", "a\uF780"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string_view> types;
    // An empty cell passes no header at all, not a header with an empty value.
    if (!row.content_type.empty()) types.push_back(row.content_type);
    auto text = cs::decode_body(row.bytes, types);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, row.text);
  }
}

TEST(CharsetTest, EveryLabelNamesAnEncodingThatDecodes) {
  std::set<std::string_view> encodings;
  for (const auto& [label, encoding] : cs::labels()) {
    // Each label in the table has to be found by the lookup too, under the same encoding.
    EXPECT_EQ(cs::encoding_for_label(label), encoding) << label;
    encodings.insert(encoding);
  }
  EXPECT_EQ(encodings.size(), 40u);
  for (auto encoding : encodings) {
    // These cannot return the ASCII sample: "replacement" answers U+FFFD for its input, and UTF-16
    // takes the bytes in pairs.
    if (encoding == "replacement" || encoding.starts_with("UTF-16")) continue;
    auto text = cs::decode("plain ascii", encoding);
    ASSERT_TRUE(text) << encoding << ": " << text.error().message;
    EXPECT_EQ(*text, "plain ascii") << encoding;
  }
  // Surrounding white space and letter case are ignored in a label.
  EXPECT_EQ(cs::encoding_for_label(" \tUTF8\n"), "UTF-8");
  EXPECT_FALSE(cs::encoding_for_label("utf-7"));
}

// The value keeps its case and loses its quotes and backslash escapes. A "charset=" inside another
// parameter's quotes is not a parameter, nor is one standing where the media type belongs.
TEST(CharsetTest, CharsetParameter) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"application/json; charset=utf-8", "utf-8"},
      {"application/json;charset=\"ISO-8859-1\"", "ISO-8859-1"},
      {"text/plain; format=flowed; CHARSET = koi8-r ; x=1", "koi8-r"},
      {"text/plain; name=\"a;charset=x\"; charset=latin2", "latin2"},
      {"text/plain; charset=\"a\\\"b\"", "a\"b"},
      {"application/json", std::nullopt},
      {"charset=utf-8", std::nullopt},
  };
  for (const auto& [type, expected] : rows) EXPECT_EQ(cs::charset_parameter(type), expected) << type;
}

}  // namespace
