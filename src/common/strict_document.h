// Strict JSON reading of large records: the rules of strict_json::parse (one
// whole value, no repeated member, numbers keep their kind, valid UTF-8,
// bounded nesting), read in place from the text instead of being built into
// a nlohmann value. For files read often and whole, such as the meeting
// records a list reads by the thousand.
//
//   common::strict_json::DocumentParser parser;              // reuse it: it keeps its buffers
//   auto root = parser.load(dir / "meeting.json");          // or parser.parse(text)
//   if (!root) return root.error();                          // "io_error" or "invalid_json"
//   for (auto member : simdjson::dom::object(*root)) ...     // unique names, in the text's order
//   auto ms = common::strict_json::as_unsigned(element);     // integers only, 0 .. 2^64-1
//
// Values are simdjson DOM elements; the scalar views below give them the same
// kinds as strict_json's views of a nlohmann value: an integer token is an
// integer over the whole signed and unsigned 64-bit range, "1.0", "1e3" and
// integers beyond 64 bits are fractions. A value stays valid until the next
// parse or load of the same parser.
//
// A parser is used by one thread at a time; keep one per thread. The scalar
// views are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "common/result.h"
#include "common/strict_json.h"

namespace common::strict_json {

using Element = simdjson::dom::element;

// Who looks for a member given twice.
enum class Repeats {
  Refuse,           // the parse walks the whole value and refuses the first one
  CheckedByReader,  // the caller's reader checks each object it reads, and the
                    // values it skips with first_repeated_member: it saves a
                    // second walk over large records
};

class DocumentParser {
 public:
  explicit DocumentParser(ParseOptions options = {}, Repeats repeats = Repeats::Refuse);

  // The root value of `text`, or Error{"invalid_json", what}; the message
  // names no part of the text unless the options ask for repeated names.
  common::Result<Element> parse(std::string_view text);
  // Reads the whole file, then as parse. A file that can't be opened or read
  // gives Error{"io_error", the file and the system's reason}; anything but a
  // regular file (a pipe, a device) is refused without waiting on it, and a
  // file longer than `max_bytes` (also one that grows past it while it is
  // read) gives Error{"too_large", its length and the bound} without being read.
  common::Result<Element> load(const std::filesystem::path& file, size_t max_bytes = SIZE_MAX);

 private:
  // Parses what buffer_ holds (with simdjson's padding after it).
  common::Result<Element> parse_buffer();

  ParseOptions options_;
  Repeats repeats_;
  simdjson::dom::parser parser_;
  std::string buffer_;
};

// The first member name given twice in any object of `value`, or nothing.
std::optional<std::string_view> first_repeated_member(Element value);

std::optional<uint64_t> as_unsigned(Element value);  // non-negative integers
std::optional<double> as_number(Element value);      // any number
std::optional<bool> as_bool(Element value);
std::optional<std::string_view> as_text(Element value);
bool is_null(Element value);

// What a value is, in words for error messages ("a string", "a fraction", ...).
std::string describe(Element value);

}  // namespace common::strict_json
