/*
 * Parses JSON in place with simdjson while keeping the refusals of strict_json::parse. parse() and
 * load() both fill buffer_ and end in parse_buffer(), which checks the raw bytes, parses, turns to
 * strict_json::parse when simdjson refuses a number, and then looks for repeated members unless
 * the caller has taken that over. The scalar views at the end take one element each and answer
 * nothing when its kind does not fit.
 */
#include "common/strict_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

namespace common::strict_json {
namespace {

using simdjson::dom::element_type;

Error invalid(std::string message) { return Error("invalid_json", std::move(message)); }

}  // namespace

// The parser's depth limit bounds the recursion.
std::optional<std::string_view> first_repeated_member(Element value) {
  // The walk goes depth first and stops at the first repeat it meets. The name it answers is a
  // view into the parser's memory, not a copy.
  if (value.type() == element_type::ARRAY) {
    for (Element item : simdjson::dom::array(value)) {
      if (auto name = first_repeated_member(item)) return name;
    }
    return std::nullopt;
  }
  if (value.type() != element_type::OBJECT) return std::nullopt;
  const simdjson::dom::object object(value);
  // A record's few members are compared pairwise; a large object is sorted.
  constexpr size_t PAIRWISE_LIMIT = 16;
  std::string_view names[PAIRWISE_LIMIT];
  std::vector<std::string_view> many;
  size_t count = 0;
  for (auto member : object) {
    if (count < PAIRWISE_LIMIT) {
      for (size_t i = 0; i < count; ++i) {
        if (names[i] == member.key) return member.key;
      }
      names[count] = member.key;
    } else {
      // Runs for the 17th member: the 16 names held so far move into `many`, which collects the
      // rest too. Objects of up to 16 members never allocate here.
      if (many.empty()) many.assign(names, names + PAIRWISE_LIMIT);
      many.push_back(member.key);
    }
    ++count;
    if (auto name = first_repeated_member(member.value)) return name;
  }
  if (!many.empty()) {
    std::sort(many.begin(), many.end());
    // Sorting puts equal names side by side. The answer is the smallest repeated name in byte
    // order, not the earliest in the text: with both "b" and "a" repeated it is "a".
    if (auto it = std::adjacent_find(many.begin(), many.end()); it != many.end()) return *it;
  }
  return std::nullopt;
}

namespace {

// The refusals strict_json::parse makes before its lexer runs, worded alike.
std::optional<Error> refuse_before_parsing(std::string_view text) {
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return invalid("a NUL byte at byte " + std::to_string(nul));
  }
  // Plain char may be signed; without the casts the byte 0xEF would compare as -17 and never
  // match.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return invalid("a byte-order mark before the JSON value");
  }
  return std::nullopt;
}

}  // namespace

DocumentParser::DocumentParser(ParseOptions options, Repeats repeats) : options_(options), repeats_(repeats) {
  // strict_json::parse raises a limit of 0 to 1 as well, so both readers keep the same bound.
  if (options_.max_depth == 0) options_.max_depth = 1;
}

common::Result<Element> DocumentParser::parse(std::string_view text) {
  // simdjson reads a little past the end of the text. With this spare capacity it can parse
  // buffer_ directly; with less it would copy the text first.
  buffer_.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  buffer_.assign(text);
  return parse_buffer();
}

// Each return after the open closes fd by hand, and a new early return has to do the same.
common::Result<Element> DocumentParser::load(const std::filesystem::path& file, size_t max_bytes) {
  auto io_error = [&file](int err) {
    return Error("io_error", "Could not read " + file.string() + ": " + std::strerror(err));
  };
  auto too_large = [&file, max_bytes] {
    return Error("too_large", file.string() + " is larger than the " + std::to_string(max_bytes) + " bytes it may hold");
  };
  // Not blocking: a pipe in the file's place would hold the open until a
  // writer came. The flag is dropped again once fstat has seen a regular file.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return io_error(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    return io_error(err);
  }
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return too_large();
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The size read at the start is a hint: a file that grows while it is read
  // is read to its end, up to the bound.
  const size_t room = max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1;  // one more byte tells a longer file
  size_t size = 0;
  buffer_.resize(static_cast<size_t>(st.st_size) + simdjson::SIMDJSON_PADDING);
  for (;;) {
    // At least the padding is free at this point, so one doubling is enough. For a 100-byte file
    // the first read fills 100 bytes, only the padding is left, and the buffer doubles before the
    // read that finds the end.
    if (buffer_.size() - size < simdjson::SIMDJSON_PADDING + 1) buffer_.resize(buffer_.size() * 2);
    // `want` is never 0 below a bound of SIZE_MAX, because size is at most max_bytes here; a read
    // of 0 therefore means the end of the file. With max_bytes 10, room is 11, and an 11th byte
    // proves the file too long.
    const size_t want = std::min(buffer_.size() - size - simdjson::SIMDJSON_PADDING, room - size);
    const ssize_t n = ::read(fd, buffer_.data() + size, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return io_error(err);
    }
    if (n == 0) break;
    size += static_cast<size_t>(n);
    // Catches a file that grew after fstat gave its size.
    if (size > max_bytes) {
      ::close(fd);
      buffer_.clear();
      return too_large();
    }
  }
  ::close(fd);
  buffer_.resize(size);  // the capacity keeps the padding
  return parse_buffer();
}

common::Result<Element> DocumentParser::parse_buffer() {
  if (auto refused = refuse_before_parsing(buffer_)) return *refused;
  // simdjson takes its depth limit through allocate(). While the limits agree, a reused parser
  // keeps the memory it has.
  if (parser_.max_depth() != options_.max_depth) {
    if (parser_.allocate(std::max<size_t>(buffer_.size(), simdjson::dom::MINIMAL_DOCUMENT_CAPACITY),
                         options_.max_depth) != simdjson::SUCCESS) {
      return Error("out_of_memory", "no memory to read the JSON text");
    }
  }
  auto root = parser_.parse(buffer_);
  if (root.error() == simdjson::NUMBER_ERROR) {
    // An integer beyond 64 bits is a fraction (strict_json's rule), which
    // this parser refuses: the value goes through strict_json::parse, whose
    // writing spells such numbers as fractions, and is read in place again.
    auto value = strict_json::parse(buffer_, options_);
    // Refusals by strict_json::parse leave here unchanged, for example a number such as 1e400 that
    // no double can hold.
    if (!value) return value.take_error();
    // 18446744073709551616, one past the unsigned range, is written back as
    // 1.8446744073709552e+19, which simdjson accepts as a double.
    buffer_ = value->dump();
    root = parser_.parse(buffer_);
  }
  if (root.error() == simdjson::DEPTH_ERROR) {
    return invalid("nesting deeper than " + std::to_string(options_.max_depth) + " levels");
  }
  if (root.error() != simdjson::SUCCESS) {
    return invalid(std::string("not valid JSON: ") + simdjson::error_message(root.error()));
  }
  if (repeats_ == Repeats::CheckedByReader) return root.value_unsafe();
  if (auto name = first_repeated_member(root.value_unsafe())) {
    return invalid(options_.name_repeated_members ? "duplicate field `" + std::string(*name) + "`"
                                                  : "a member given twice");
  }
  return root.value_unsafe();
}

std::optional<uint64_t> as_unsigned(Element value) {
  switch (value.type()) {
    case element_type::UINT64:
      return value.get_uint64().value_unsafe();
    // simdjson gives an integer as INT64 whenever it fits, and as UINT64 only above
    // 9223372036854775807. A plain 5 arrives here, so this case serves most values.
    case element_type::INT64: {
      const int64_t s = value.get_int64().value_unsafe();
      if (s >= 0) return static_cast<uint64_t>(s);
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::optional<double> as_number(Element value) {
  switch (value.type()) {
    case element_type::UINT64:
      // Integers beyond 2^53 may be rounded: 9007199254740993 reads as 9007199254740992.
      return static_cast<double>(value.get_uint64().value_unsafe());
    case element_type::INT64:
      return static_cast<double>(value.get_int64().value_unsafe());
    case element_type::DOUBLE:
      return value.get_double().value_unsafe();
    default:
      return std::nullopt;
  }
}

std::optional<bool> as_bool(Element value) {
  if (value.type() != element_type::BOOL) return std::nullopt;
  return value.get_bool().value_unsafe();
}

std::optional<std::string_view> as_text(Element value) {
  if (value.type() != element_type::STRING) return std::nullopt;
  // The view points into the parser's memory; copy the text to keep it past the next parse.
  return value.get_string().value_unsafe();
}

bool is_null(Element value) { return value.type() == element_type::NULL_VALUE; }

std::string describe(Element value) {
  switch (value.type()) {
    case element_type::ARRAY: return "an array";
    case element_type::OBJECT: return "an object";
    case element_type::INT64:
      // Only INT64 can hold a negative value, so the sign is looked at here alone.
      return value.get_int64().value_unsafe() < 0 ? "a negative integer" : "an integer";
    case element_type::UINT64: return "an integer";
    case element_type::DOUBLE: return "a fraction";
    case element_type::STRING: return "a string";
    case element_type::BOOL: return "a boolean";
    case element_type::NULL_VALUE: return "null";
  }
  // Reached only for a type the switch does not list.
  return "a value";
}

}  // namespace common::strict_json
