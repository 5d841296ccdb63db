// Strict JSON reading: the one way this program turns JSON from outside (a
// service's reply, a file on disk, a page's argument) into its own records.
//
//   auto value = common::strict_json::parse(bytes);     // one whole value
//   if (!value) return value.error();                    // code "invalid_json"
//   common::strict_json::ObjectReader r(*value);         // must be an object
//   auto id = r.required<std::string>("id");
//   auto generation = r.required<uint64_t>("generation");
//   auto name = r.optional<std::string>("displayName");  // absent or null: nothing
//   if (!r.ok()) return r.error();                       // code "invalid_record"
//
// The rules, the same for every reader of the program:
// - The text is one JSON value with optional whitespace around it and nothing
//   else (no byte-order mark, no second value, no comments, no NUL byte
//   anywhere). Strings must be valid UTF-8 without lone surrogates. An empty
//   text fails.
// - A member given twice in one object fails the whole parse. (nlohmann's own
//   parser silently keeps the last one; that is why this module exists.)
// - Numbers keep their kind. A number without fraction or exponent that fits
//   in 64 bits is an integer (0 .. 18446744073709551615, and down to
//   -9223372036854775808); "1.0", "1e3" and integers beyond 64 bits are
//   fractions. A fraction never reads as an integer, and an integer read into a
//   narrower type must fit it (256 is not a uint8_t). Infinite numbers fail.
// - Nesting deeper than `ParseOptions::max_depth` fails, so hostile input cannot
//   make the program recurse or allocate without bound beyond its own size.
// - Readers ignore members they do not ask for; a required member that is
//   absent, or any member of the wrong type, fails. `optional` treats an
//   absent member and null alike.
//
// A value parsed elsewhere (nlohmann::json::parse) has already lost repeated
// members; readers give it the same type rules, but only `parse` can see
// repeats. Read outside input through `parse`.
//
// Where one part of a text may hold a repeat without the whole text failing
// (a reply whose cards are refused one list at a time while its answer
// stands), `ParseOptions::repeats` lists them instead, and the record reader
// of that part refuses the objects named there:
//
//   std::vector<common::strict_json::Repeat> repeats;
//   auto value = common::strict_json::parse(bytes, {.repeats = &repeats});
//   // {"a":{"t":1,"t":2}} -> repeats == {{"/a", "t"}}, value["a"]["t"] == 2
//
// Built on nlohmann-json's SAX interface, so the parsed value is an ordinary
// nlohmann::json. Pure functions; any thread. Large records read whole and
// often go through common/strict_document.h instead: the same rules, read in
// place without building a value. Text the program writes for such readers
// goes through common/json_text.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace common::strict_json {

// A member given twice: the RFC 6901 pointer of the object holding it ("" for
// the top level) and the member's name.
struct Repeat {
  std::string object;
  std::string key;
  bool operator==(const Repeat&) const = default;
};

struct ParseOptions {
  size_t max_depth = 128;  // objects and arrays open at once
  // A repeated member is refused as "a member given twice"; with this set, as
  // "duplicate field `<name>`". Only for texts whose member names are never
  // secrets (the program's own records).
  bool name_repeated_members = false;
  // Nothing: a repeated member fails the parse. Otherwise each further
  // occurrence is appended here, the object keeps the last value given, and
  // the parse goes on.
  std::vector<Repeat>* repeats = nullptr;
};

// The value of the whole text, or Error{"invalid_json", what and where}. The
// message never quotes the text (a service's reply may hold a token): it reads
// like "not valid JSON at byte 12", so it may be logged.
common::Result<nlohmann::json> parse(std::string_view text, ParseOptions options = {});

// Strict scalar views of a parsed value: nothing when the value is not of the
// kind asked for (see the rules above).
std::optional<uint64_t> as_unsigned(const nlohmann::json& value);  // non-negative integers
std::optional<int64_t> as_signed(const nlohmann::json& value);     // integers in the int64 range
std::optional<double> as_number(const nlohmann::json& value);      // any number
std::optional<bool> as_bool(const nlohmann::json& value);
const std::string* as_text(const nlohmann::json& value);           // nullptr unless a string

// Reads the members of one object and remembers the first failure, so a record
// reader states its members one per line and checks once at the end. Values
// read after a failure are defaults. The reader keeps a pointer to the object:
// the caller keeps it alive while reading.
class ObjectReader {
 public:
  // `context` names the record in messages ("session", "user").
  explicit ObjectReader(const nlohmann::json& value, std::string context = {});

  // T: std::string, bool, double, any integer type, or nlohmann::json (any value).
  template <typename T>
  T required(std::string_view key) {
    T out{};
    const nlohmann::json* v = member(key);
    if (v == nullptr) {
      missing(key);
    } else if (!read_into(*v, out)) {
      wrong_type(key, describe<T>());
    }
    return out;
  }

  template <typename T>
  std::optional<T> optional(std::string_view key) {
    const nlohmann::json* v = member(key);
    if (v == nullptr || is_null(*v)) return std::nullopt;
    T out{};
    if (!read_into(*v, out)) {
      wrong_type(key, describe<T>());
      return std::nullopt;
    }
    return out;
  }

  // The member's value, or nullptr when absent (or when the value is not an object).
  const nlohmann::json* member(std::string_view key) const;

  // Records a failure found by the caller's own check (the first one is kept).
  void fail(std::string message);

  bool ok() const { return !failed_; }
  // Error{"invalid_record", message}; only when !ok().
  common::Error error() const;

 private:
  static bool is_null(const nlohmann::json& v);
  static bool read_into(const nlohmann::json& v, std::string& out);
  static bool read_into(const nlohmann::json& v, bool& out);
  static bool read_into(const nlohmann::json& v, double& out);
  static bool read_into(const nlohmann::json& v, nlohmann::json& out);
  template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  static bool read_into(const nlohmann::json& v, I& out) {
    if constexpr (std::is_unsigned_v<I>) {
      auto u = as_unsigned(v);
      if (!u || *u > std::numeric_limits<I>::max()) return false;
      out = static_cast<I>(*u);
    } else {
      auto s = as_signed(v);
      if (!s || *s < std::numeric_limits<I>::min() || *s > std::numeric_limits<I>::max()) return false;
      out = static_cast<I>(*s);
    }
    return true;
  }

  template <typename T>
  static std::string describe() {
    if constexpr (std::is_same_v<T, std::string>) {
      return "a string";
    } else if constexpr (std::is_same_v<T, bool>) {
      return "true or false";
    } else if constexpr (std::is_floating_point_v<T>) {
      return "a number";
    } else if constexpr (std::is_integral_v<T>) {
      return "an integer from " + std::to_string(std::numeric_limits<T>::min()) + " to " +
             std::to_string(std::numeric_limits<T>::max());
    } else {
      return "a value";
    }
  }

  void missing(std::string_view key);
  void wrong_type(std::string_view key, const std::string& expected);

  const nlohmann::json* object_ = nullptr;
  std::string context_;
  bool failed_ = false;
  std::string message_;
};

}  // namespace common::strict_json
