// The JSON writer: numbers and strings in their one spelling, the two
// layouts, and whole values in their own member order.
#include "common/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "common/strict_json.h"

namespace {

using common::json_text::append_double;
using common::json_text::append_string;
using common::json_text::dump;
using common::json_text::Layout;
using common::json_text::Writer;
using namespace std::string_literals;

// append_double adds to an existing string, so starting from an empty one gives the text of this
// number alone.
std::string number(double d) {
  std::string out;
  append_double(out, d);
  return out;
}

std::string as_json_string(std::string_view s) {
  std::string out;
  append_string(out, s);
  return out;
}

TEST(JsonTextTest, DoublesAreShortestWithAPointOnWholeNumbers) {
  struct Row {
    double value;
    const char* text;
  };
  // The rows fix where the notation changes: 1e15 is still written out and 1e16 gets an exponent,
  // 0.00001 is written out and 0.000001 is not. Negative zero keeps its sign. JSON has no spelling
  // for NaN or the infinities, so these become null.
  const Row rows[] = {
      {12.0, "12.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {3723.5, "3723.5"},
      {-2.25, "-2.25"},
      {1e15, "1000000000000000.0"},
      {1e16, "1.0e16"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1.0e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5.0e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& r : rows) EXPECT_EQ(number(r.value), r.text) << r.text;
}

// Every finite double is written as a fraction that reads back to itself.
TEST(JsonTextTest, DoublesReadBackExactlyAndAsFractions) {
  // The fixed seed gives the same doubles on each run, so a failure can be repeated.
  std::mt19937_64 random(20261216);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = random();
    double d;
    // Random bits rather than random values, so that tiny, huge and negative numbers all turn up.
    // About one pattern in 2048 is NaN or infinite and is skipped, since null cannot be read back
    // as a number.
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    const std::string text = number(d);
    auto back = common::strict_json::parse(text);
    ASSERT_TRUE(back) << text;
    // Without its ".0" a whole number such as 12 would be parsed as an integer and change type on
    // the way.
    ASSERT_TRUE(back->is_number_float()) << text;
    // Compares bits because == would accept 0.0 for -0.0.
    ASSERT_EQ(std::memcmp(&d, &back->get_ref<const double&>(), sizeof d), 0) << text;
  }
}

TEST(JsonTextTest, StringsEscapeOnlyWhatJsonNeedsAndStayUtf8) {
  struct Row {
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {"plain", R"("plain")"},
      {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x01\x1f\x7f"s, "\"\\u0001\\u001f\x7f\""},
      {"nul \0 inside"s, R"("nul \u0000 inside")"},
      {"Zoë — 日本 😀", "\"Zoë — 日本 😀\""},
      // Bytes that are not UTF-8 become U+FFFD, one per byte that starts nothing.
      {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& r : rows) EXPECT_EQ(as_json_string(r.in), r.out) << r.in;
}

TEST(JsonTextTest, LayoutsPutMembersInTheOrderWritten) {
  // Both layouts get the same calls, so only the spacing may differ. "zeta" is written before
  // "alpha" to show that the writer does not sort.
  for (Layout layout : {Layout::Pretty, Layout::Compact}) {
    Writer w(layout);
    w.begin_object();
    w.key("zeta");
    // The largest uint64_t fits neither int64_t nor exactly into a double, so a detour through
    // either would change the digits.
    w.value(uint64_t{18446744073709551615u});
    w.key("alpha");
    w.begin_array();
    w.value(int64_t{-3});
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.end_array();
    w.key("empty");
    w.begin_array();
    w.end_array();
    w.key("none");
    w.null();
    w.key("yes");
    w.value(true);
    w.end_object();
    // take() is called on an rvalue: the text is moved out and the writer is not used again, so
    // each layout starts with a new one.
    const std::string text = std::move(w).take();
    // Pretty indents by two spaces per level, but empty objects and arrays stay on one line.
    if (layout == Layout::Pretty) {
      EXPECT_EQ(text,
                "{\n"
                "  \"zeta\": 18446744073709551615,\n"
                "  \"alpha\": [\n"
                "    -3,\n"
                "    {},\n"
                "    []\n"
                "  ],\n"
                "  \"empty\": [],\n"
                "  \"none\": null,\n"
                "  \"yes\": true\n"
                "}");
    } else {
      EXPECT_EQ(text, R"({"zeta":18446744073709551615,"alpha":[-3,{},[]],"empty":[],"none":null,"yes":true})");
    }
  }
}

TEST(JsonTextTest, DumpsValuesInTheirOwnOrder) {
  // nlohmann::json keeps its members sorted by key, while ordered_json keeps them as inserted. The
  // same input therefore gives two texts, and dump() must follow the order of the value it is
  // given. In both, 1 stays an integer and 2.0 keeps its point.
  const auto sorted = nlohmann::json::parse(R"({"b":[1,2.0,"x"],"a":{"d":null,"c":false}})");
  EXPECT_EQ(dump(sorted, Layout::Compact), R"({"a":{"c":false,"d":null},"b":[1,2.0,"x"]})");
  const auto inserted = nlohmann::ordered_json::parse(R"({"b":[1,2.0,"x"],"a":{"d":null,"c":false}})");
  EXPECT_EQ(dump(inserted, Layout::Compact), R"({"b":[1,2.0,"x"],"a":{"d":null,"c":false}})");
  EXPECT_EQ(dump(nlohmann::json(12.0), Layout::Pretty), "12.0");
}

}  // namespace
