/*
 * Checks the text encodings and random identifiers of the common code against fixed examples:
 * base64url in both directions, percent escapes, lower-case hex and version 4 UUIDs. The sign-in
 * challenge is tested here as well, with a published example.
 */
#include "common/encoding.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "account/sign_in.h"
#include "common/random.h"

namespace {

struct Vector {
  std::string bytes;
  std::string text;
};

// RFC 4648's test vectors, unpadded, and the two characters that differ from
// standard base64.
const Vector VECTORS[] = {
    {"", ""},         {"f", "Zg"},           {"fo", "Zm8"},          {"foo", "Zm9v"},
    {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
};

// The last vector covers the two special characters: the bytes fb ff split into the six-bit values
// 62, 63 and 60, written "-", "_" and "8".
TEST(Base64UrlTest, EncodesAndDecodesTheKnownVectors) {
  for (const auto& v : VECTORS) {
    EXPECT_EQ(common::base64url_encode(v.bytes), v.text) << v.text;
    auto back = common::base64url_decode(v.text);
    ASSERT_TRUE(back.has_value()) << v.text;
    EXPECT_EQ(*back, v.bytes) << v.text;
  }
}

TEST(Base64UrlTest, DecodingAcceptsOnlyTheOneCanonicalForm) {
  // "Zg" is the one form of "f". "Zh" differs only in the unused low bits, which have to be zero.
  // A single leftover character, as in "Z" or "Zm9vY", holds too few bits for a byte.
  for (const char* text : {"Zg==", "Zg=", "Z", "Zm9vY", "Zh", "Zm9=", "Zm9v+w", "Zm9v/w", "Zm 9v"}) {
    EXPECT_FALSE(common::base64url_decode(text).has_value()) << text;
  }
}

TEST(Base64UrlTest, TheSignInChallengeMatchesThePkceExample) {
  // RFC 7636, appendix B.
  EXPECT_EQ(account::native_auth::code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PercentDecodeTest, ReadsEscapesInEitherCaseAndRefusesABrokenOne) {
  // A plus sign stays a plus sign and is not read as a space. One broken escape refuses the whole
  // text, even after good characters.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"a%20b", "a b"},        {"%e2%82%ac%E2%82%AC", "\xe2\x82\xac\xe2\x82\xac"},
      {"a+b", "a+b"},          {"%00", std::string(1, '\0')},
      {"", ""},                {"100%", std::nullopt},
      {"%2", std::nullopt},    {"%g0", std::nullopt},
      {"ok%2Gx", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(common::percent_decode(text), want) << text;
}

TEST(RandomTest, UuidsAreVersionFourAndDistinct) {
  // The fixed 4 is the version, and 8, 9, a or b carries the variant bits.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = common::random_uuid_v4();
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 64u);
  // The length is given because the first byte is zero and would end the string. Each byte gives
  // two digits.
  EXPECT_EQ(common::hex_lower(std::string("\x00\x7f\xff", 3)), "007fff");
}

}  // namespace
