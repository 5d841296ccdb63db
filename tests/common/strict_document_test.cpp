// The in-place strict reader keeps strict_json's rules: each text is given to
// both readers, which must agree, and the scalar views tell integers from
// fractions over the whole 64-bit range.
#include "common/strict_document.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace {

using namespace std::string_literals;
using common::strict_json::DocumentParser;
namespace sj = common::strict_json;

TEST(StrictDocumentTest, AcceptsAndRefusesWhatStrictJsonDoes) {
  struct Row {
    const char* name;
    std::string text;
    bool accepted;
    const char* reason = "";  // part of the in-place reader's refusal
  };
  // These two texts sit on both sides of the nesting limit: 128 open arrays are accepted, and one
  // more is refused with a message about nesting.
  const std::string deep_ok = std::string(128, '[') + std::string(128, ']');
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  // The loop leaves a trailing comma after k39, so each text built from it must add a final member
  // to be valid JSON. One adds a new name; the other repeats k7, which puts 32 other names between
  // the two uses and shows that a repeat is found across a wide object, not just next to its twin.
  std::string wide = "{";
  for (int i = 0; i < 40; ++i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  const std::string wide_ok = wide + "\"last\":0}";
  const std::string wide_repeat = wide + "\"k7\":0}";
  const Row rows[] = {
      {"object with whitespace around it", " \n{\"a\":1}\t ", true},
      {"member given twice", R"({"a":1,"a":2})", false, "given twice"},
      {"member given twice in a nested object", R"({"x":[{"b":true,"b":true}]})", false, "given twice"},
      {"the same name once escaped", R"({"a":1,"\u0061":2})", false, "given twice"},
      {"member given twice among forty", wide_repeat, false, "given twice"},
      {"forty members", wide_ok, true},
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
      {"escaped NUL in a string", R"("a\u0000b")", true},
      {"number beyond double range", "1e400", false},
      {"integer beyond 64 bits", "[18446744073709551616]", true},
      {"integer beyond 64 bits in a repeated member", R"({"a":18446744073709551616,"a":1})", false, "given twice"},
      {"NaN is not JSON", "NaN", false},
      {"128 levels of nesting", deep_ok, true},
      {"129 levels of nesting", too_deep, false, "nesting"},
      {"a NUL and a second value after the first", "{\"a\":1}\0{\"a\":2} garbage"s, false, "NUL byte at byte 7"},
      {"a NUL inside a string", "\"a\0b\""s, false, "NUL"},
  };
  DocumentParser parser;  // one parser for every row: it is reused
  for (const auto& r : rows) {
    // Refused and accepted texts alternate on the same parser, so a failed parse must leave
    // nothing behind that changes the next result.
    auto in_place = parser.parse(r.text);
    EXPECT_EQ(in_place.ok(), r.accepted) << r.name;
    EXPECT_EQ(sj::parse(r.text).ok(), r.accepted) << r.name << " (strict_json)";
    if (!in_place.ok()) {
      EXPECT_EQ(in_place.error().code, "invalid_json") << r.name;
      EXPECT_NE(in_place.error().message.find(r.reason), std::string::npos) << r.name << ": " << in_place.error().message;
    }
  }
}

TEST(StrictDocumentTest, RepeatedNamesAreQuotedOnlyWhenAsked) {
  DocumentParser quiet;
  // By default the message leaves the name out, because a member name can itself be a secret.
  EXPECT_EQ(quiet.parse(R"({"tok-SECRET":1,"tok-SECRET":2})").error().message, "a member given twice");
  // Here the option belongs to the parser and holds for each text it reads, while strict_json
  // takes it with the single call. The wording must be the same from both.
  DocumentParser naming({.name_repeated_members = true});
  EXPECT_EQ(naming.parse(R"({"a":{"title":1,"title":2}})").error().message, "duplicate field `title`");
  EXPECT_EQ(sj::parse(R"({"title":1,"title":2})", {.name_repeated_members = true}).error().message,
            "duplicate field `title`");
}

TEST(StrictDocumentTest, ScalarViewsTellIntegersFromFractionsAcrossTheWhole64BitRange) {
  struct Row {
    const char* text;
    std::optional<uint64_t> as_unsigned;
    std::optional<double> as_number;
  };
  // The unsigned view accepts 0 to 2^64-1 written without a fraction or exponent, so 12.0 and 1e3
  // are refused although their values are whole. The number view takes any JSON number as a double
  // and so may round: 18446744073709551615 becomes 2^64, the same double as the row for
  // 18446744073709551616. Strings, booleans and null have neither view.
  const Row rows[] = {
      {"18446744073709551615", 18446744073709551615ull, 18446744073709551615.0},
      {"9223372036854775808", 9223372036854775808ull, 9223372036854775808.0},
      {"18446744073709551616", std::nullopt, 18446744073709551616.0},
      {"0", 0, 0.0},
      {"-0", 0, 0.0},
      {"-1", std::nullopt, -1.0},
      {"-9223372036854775808", std::nullopt, -9223372036854775808.0},
      {"-9223372036854775809", std::nullopt, -9223372036854775809.0},
      {"12.0", std::nullopt, 12.0},
      {"1e3", std::nullopt, 1000.0},
      {"\"5\"", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
  };
  DocumentParser parser;
  for (const auto& r : rows) {
    auto root = parser.parse(std::string("[") + r.text + "]");
    // This has to be an assertion that ends the test, as the next line dereferences the result.
    ASSERT_TRUE(root) << r.text << ": " << root.error().message;
    const sj::Element value = (*root).at(0).value();
    EXPECT_EQ(sj::as_unsigned(value), r.as_unsigned) << r.text;
    EXPECT_EQ(sj::as_number(value), r.as_number) << r.text;
  }
}

TEST(StrictDocumentTest, LoadsFilesWholeAndNamesWhatCannotBeRead) {
  testkit::TempDir dir;
  const auto file = dir.path() / "record.json";
  // The member n stands after 100000 bytes of padding, so its value can be read only if the whole
  // file was loaded and not just a first block.
  std::string text = "{\"pad\":\"" + std::string(100000, 'p') + "\",\"n\":7}";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the parser opens it.
  std::ofstream(file, std::ios::binary) << text;
  DocumentParser parser;
  auto root = parser.load(file);
  ASSERT_TRUE(root) << root.error().message;
  EXPECT_EQ(sj::as_unsigned((*root)["n"].value()), 7u);

  // A path that does not exist and a path that is a folder are refused alike, and the message must
  // name the path so that a user can find it.
  for (const auto& bad : {dir.path() / "missing.json", dir.path()}) {
    auto refused = parser.load(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().code, "io_error");
    EXPECT_NE(refused.error().message.find(bad.string()), std::string::npos);
  }
  // A file that can be read but is cut short reports its content, not its reading, as the failure,
  // so callers can tell the two apart by code.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "{\"n\":";
  EXPECT_EQ(parser.load(file).error().code, "invalid_json");
}

// Only a regular file of bounded length is read: a pipe is refused without
// waiting for a writer, and a file past the bound without being read.
TEST(StrictDocumentTest, LoadsOnlyRegularFilesWithinTheBound) {
  testkit::TempDir dir;
  const auto pipe = dir.path() / "pipe.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto file = dir.path() / "record.json";
  const std::string text = "{\"pad\":\"" + std::string(990, 'p') + "\"}";  // 1000 bytes
  std::ofstream(file, std::ios::binary) << text;
  struct Row {
    std::filesystem::path path;
    size_t bound;
    std::string code;  // "" for a value
  };
  // The bound is inclusive: the 1000-byte file loads with a bound of 1000 and is too large at 999.
  // The pipe and /dev/zero are given the largest possible bound, so their refusal can come only
  // from the kind of file they are.
  const Row rows[] = {
      {pipe, SIZE_MAX, "io_error"},
      {"/dev/zero", SIZE_MAX, "io_error"},
      {file, 1000, ""},
      {file, 999, "too_large"},
  };
  for (const auto& r : rows) {
    // The load runs on its own thread so that one that blocks can be noticed after five seconds.
    // The lambda borrows the row by reference, which holds because get() below waits for the
    // thread before the loop moves on.
    auto loaded = std::async(std::launch::async, [&] {
      DocumentParser parser;
      auto root = parser.load(r.path, r.bound);
      return root ? std::string() : root.error().code;
    });
    if (loaded.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Let a load that waits on the pipe go, so that the test can end.
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      // Opening the write end without blocking succeeds only if a reader has the pipe open, so a
      // negative descriptor means nothing is waiting there. Closing it again gives the waiting
      // reader an end of file.
      if (fd >= 0) ::close(fd);
      ADD_FAILURE() << r.path << " blocked the load";
    }
    EXPECT_EQ(loaded.get(), r.code) << r.path << " " << r.bound;
  }
}

}  // namespace
