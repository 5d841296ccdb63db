/*
 * Holds the strict JSON parser and the typed member reader to their rules. Texts go through parse,
 * which yields one whole value or a refusal with a code and a message, and a parsed object is then
 * handed to ObjectReader, which reads members by name and type. The reader collects failure as
 * state instead of returning it from each read, so its ok() is asked after the reads. Repeated
 * members are a refusal by default and become a list when the caller passes one.
 */
#include "common/strict_json.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace {

using namespace std::string_literals;
using common::strict_json::ObjectReader;
using common::strict_json::parse;

TEST(StrictJsonTest, ParseAcceptsOnlyOneWholeValueWithoutRepeatedMembers) {
  struct Row {
    const char* name;
    std::string text;
    bool accepted;
    const char* reason = "";  // part of the refusal message
  };
  const std::string deep_ok = std::string(128, '[') + std::string(128, ']');
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  // The NUL rows put the byte after, inside and before the value, and use the s suffix so that the
  // std::string keeps what follows the NUL. Without it the first of them would shrink to {"a":1}
  // and be accepted.
  const Row rows[] = {
      {"object with whitespace around it", " \n{\"a\":1}\t ", true},
      {"member given twice", R"({"a":1,"a":2})", false, "given twice"},
      {"member given twice in a nested object", R"({"x":[{"b":true,"b":true}]})", false, "given twice"},
      {"same name in sibling objects", R"([{"a":1},{"a":2}])", true},
      {"same name at two levels", R"({"a":{"a":1}})", true},
      {"empty text", "", false},
      {"only whitespace", "   ", false},
      {"trailing second value", R"({"a":1} {"b":2})", false},
      {"trailing comma", R"({"a":1,})", false},
      {"byte-order mark", "\xEF\xBB\xBF{}", false, "byte-order mark"},
      {"comment", "{} // note", false},
      {"invalid UTF-8 in a string", "\"\xC3\x28\"", false},
      {"lone surrogate escape", R"("\ud800")", false},
      {"surrogate pair escape", R"("\ud83d\ude00")", true},
      {"number beyond double range", "1e400", false},
      {"NaN is not JSON", "NaN", false},
      {"128 levels of nesting", deep_ok, true},
      {"129 levels of nesting", too_deep, false, "nesting"},
      // nlohmann's lexer stops at a NUL; nothing after one may slip through.
      {"a NUL and a second value after the first", "{\"a\":1}\0{\"a\":2} garbage"s, false, "NUL byte at byte 7"},
      {"a NUL after the value", "{}\0"s, false, "NUL"},
      {"a NUL inside a string", "\"a\0b\""s, false, "NUL"},
      {"a NUL before the value", "\0{}"s, false, "NUL"},
  };
  for (const auto& r : rows) {
    auto v = parse(r.text);
    EXPECT_EQ(v.ok(), r.accepted) << r.name;
    if (!v.ok()) {
      // Each kind of refusal shares one code; only the message tells them apart.
      EXPECT_EQ(v.error().code, "invalid_json") << r.name;
      EXPECT_NE(v.error().message.find(r.reason), std::string::npos) << r.name << ": " << v.error().message;
    }
  }
}

TEST(StrictJsonTest, RepeatedMembersListedWhereTheCallerAsksForThem) {
  using common::strict_json::Repeat;
  struct Row {
    const char* name;
    std::string text;
    std::vector<Repeat> repeats;
    std::string value;  // as dumped
  };
  // A repeat is recorded as the JSON Pointer of the object that holds it, then the member's name.
  // "/cards/1/series/1" is the second entry of series in the second card, counting from zero. In a
  // pointer "/" is written ~1 and "~" is written ~0, so the member "c/~" appears as "/c~1~0". The
  // later value replaces the earlier one whole: "a" ends as [2], with nothing of {"b":1} merged
  // in.
  const std::vector<Row> rows = {
      {"none", R"({"a":[{"t":1}]})", {}, R"({"a":[{"t":1}]})"},
      {"top level, the last value kept", R"({"t":1,"t":2})", {{"", "t"}}, R"({"t":2})"},
      {"inside a list", R"({"cards":[{"x":0},{"series":[{"t":1},{"t":1,"c":2,"t":3}]}]})",
       {{"/cards/1/series/1", "t"}}, R"({"cards":[{"x":0},{"series":[{"t":1},{"c":2,"t":3}]}]})"},
      {"a container given twice", R"({"a":{"b":1},"a":[2],"c/~":{"k":0,"k":1}})", {{"", "a"}, {"/c~1~0", "k"}},
       R"({"a":[2],"c/~":{"k":1}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Repeat> repeats;
    // Passing a list turns repeats from a refusal into a report, so the parse must succeed here
    // even though the same texts fail without it.
    auto value = parse(row.text, {.repeats = &repeats});
    ASSERT_TRUE(value.ok()) << value.error().message;
    EXPECT_EQ(repeats, row.repeats);
    // The library's default object type sorts its members by name, so the dump shows "c" before
    // "t" whatever their order in the text.
    EXPECT_EQ(value->dump(), row.value);
  }
}

// A service's reply may hold a token; refusals are logged, so they name only
// what is wrong and where.
TEST(StrictJsonTest, RefusalsNeverQuoteTheText) {
  struct Row {
    const char* name;
    std::string text;
    const char* message;
  };
  // These positions count from one and mark where reading failed, not where the faulty part began.
  // The first text is 29 bytes long, so byte 30 is its end. In the second, the "t" at byte 17
  // could still start "true", and the "o" at 18 cannot. In the third, byte 22 is the closing quote
  // of the second value.
  const Row rows[] = {
      {"cut off inside a string", R"({"access_token":"tok-SECRET-1)", "not valid JSON at byte 30"},
      {"a bare word", R"({"access_token":tok-SECRET-1})", "not valid JSON at byte 18"},
      {"a second value", R"({"a":1} "tok-SECRET-1")", "not valid JSON at byte 22"},
      {"a control character in a string", "{\"a\":\"tok-SECRET-1\n\"}", "not valid JSON at byte 19"},
      {"a repeated member named by a secret", R"({"tok-SECRET-1":1,"tok-SECRET-1":2})", "a member given twice"},
  };
  for (const auto& r : rows) {
    auto v = parse(r.text);
    ASSERT_FALSE(v.ok()) << r.name;
    // The whole message is compared, not a part of it, so text quoted anywhere in it would fail
    // the row.
    EXPECT_EQ(v.error().message, r.message) << r.name;
  }
}

TEST(StrictJsonTest, TypedReadsTellIntegersFromFractionsAcrossTheWhole64BitRange) {
  struct Row {
    const char* name;
    const char* text;      // the member's value as JSON text
    const char* as;        // the type read
    bool accepted;
    nlohmann::json want = nullptr;
  };
  // Integer reads go by how the number is written as well as by its value: 1.0 and 1e2 are
  // refused, while -0 reads as 0. Each type is tried at or past its edge, as with 255 and 256 for
  // u8. A double accepts an integer, but no other kind is converted: "5" is not a number and 0 is
  // not false.
  const Row rows[] = {
      {"largest u64", "18446744073709551615", "u64", true, 18446744073709551615ull},
      {"one past u64 is a fraction", "18446744073709551616", "u64", false},
      {"zero", "0", "u64", true, 0},
      {"minus zero is zero", "-0", "u64", true, 0},
      {"negative one", "-1", "u64", false},
      {"one and a half", "1.5", "u64", false},
      {"one point zero is a fraction", "1.0", "u64", false},
      {"exponent form", "1e2", "u64", false},
      {"numeric string", "\"5\"", "u64", false},
      {"u8 at its top", "255", "u8", true, 255},
      {"u8 one past its top", "256", "u8", false},
      {"i64 at its bottom", "-9223372036854775808", "i64", true, INT64_MIN},
      {"i64 one past its top", "9223372036854775808", "i64", false},
      {"i32 below its bottom", "-2147483649", "i32", false},
      {"double from an integer", "3", "double", true, 3.0},
      {"bool is not a number", "true", "double", false},
      {"string", "\"a\"", "string", true, "a"},
      {"number is not a string", "1", "string", false},
      {"null is not a required string", "null", "string", false},
      {"bool", "false", "bool", true, false},
      {"zero is not false", "0", "bool", false},
  };
  for (const auto& r : rows) {
    auto doc = parse(std::string("{\"m\":") + r.text + "}");
    ASSERT_TRUE(doc.ok()) << r.name;
    // A new reader is needed for each row, because one that has failed stays failed.
    ObjectReader reader(*doc);
    nlohmann::json got;
    const std::string as = r.as;
    // The type is a template argument and must be fixed at compile time, so the row's text selects
    // among the written-out calls. A refused read still returns a value, which is not looked at.
    if (as == "u64") got = reader.required<uint64_t>("m");
    if (as == "u8") got = reader.required<uint8_t>("m");
    if (as == "i64") got = reader.required<int64_t>("m");
    if (as == "i32") got = reader.required<int32_t>("m");
    if (as == "double") got = reader.required<double>("m");
    if (as == "string") got = reader.required<std::string>("m");
    if (as == "bool") got = reader.required<bool>("m");
    EXPECT_EQ(reader.ok(), r.accepted) << r.name;
    if (r.accepted) {
      EXPECT_EQ(got, r.want) << r.name;
    } else {
      EXPECT_EQ(reader.error().code, "invalid_record") << r.name;
      EXPECT_NE(reader.error().message.find("\"m\""), std::string::npos) << r.name << ": " << reader.error().message;
    }
  }
}

TEST(StrictJsonTest, ReaderKeepsTheFirstFailureAndTreatsNullAsAbsentOnlyForOptionals) {
  auto doc = parse(R"({"name":null,"count":"x","extra":{"ignored":true}})");
  ASSERT_TRUE(doc.ok());
  ObjectReader r(*doc, "thing");
  EXPECT_EQ(r.optional<std::string>("name"), std::nullopt);
  EXPECT_EQ(r.optional<std::string>("absent"), std::nullopt);
  EXPECT_TRUE(r.ok()) << "unknown members and null optionals are not failures";
  (void)r.required<uint64_t>("count");
  (void)r.required<std::string>("missing");
  ASSERT_FALSE(r.ok());
  // The later read of "missing" fails too, yet the message is still about "count": the first
  // failure is not overwritten. The name given to the constructor becomes the prefix.
  EXPECT_EQ(r.error().message, "thing: member \"count\" must be an integer from 0 to 18446744073709551615");

  // A value that is not an object counts as a failure from construction on, before any member is
  // read.
  ObjectReader not_object(nlohmann::json::array());
  EXPECT_FALSE(not_object.ok());
}

}  // namespace
