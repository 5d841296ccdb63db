// Writing JSON text whose every byte is ours to decide: members in the order
// they were written (or, for a nlohmann::json, its sorted order), numbers and
// strings in one fixed spelling, and two layouts.
//
//   common::json_text::Writer w(common::json_text::Layout::Pretty);
//   w.begin_object();
//   w.key("title");   w.value("Weekly");          // "title": "Weekly"
//   w.key("seconds"); w.value(12.0);              // "seconds": 12.0
//   w.key("tags");    w.begin_array(); w.end_array();   // "tags": []
//   w.end_object();
//   std::string text = std::move(w).take();       // no line break at the end
//
//   auto body = common::json_text::dump(tree, common::json_text::Layout::Compact);
//
// The spelling, the same for every writer of the program that uses this:
// - Strings: quotation mark, backslash and the control characters U+0000..
//   U+001F escaped (\" \\ \b \f \n \r \t, the rest as \u00XX in lower-case
//   hex); every other character, non-ASCII included, as its UTF-8 bytes. Bytes
//   that are not valid UTF-8 are written as U+FFFD, so the text is always
//   valid JSON and writing never fails.
// - Unsigned and signed integers in decimal, without sign (unless negative),
//   fraction or exponent.
// - Doubles in the shortest decimal text that reads back as the same double;
//   a whole number keeps a ".0" (12.0, 1.0e17), so a reader can tell it from
//   an integer. Small and large magnitudes take an exponent (1.5e-7, 1.0e17);
//   "-0.0" stays negative. A double that is not finite is written as null.
// - Pretty layout: two spaces of indentation a level; each member or element
//   of a non-empty object or array on its own line, "key": value with one
//   space after the colon; [] and {} for empty ones; no line break after the
//   last closing bracket. Compact layout: no white space at all.
//
// A Writer is used by one thread; the functions are pure. Misuse (a value
// where a key is due, unbalanced brackets) is a programming error: asserted,
// not reported.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace common::json_text {

enum class Layout { Pretty, Compact };

// Appends one JSON string (with its quotation marks).
void append_string(std::string& out, std::string_view text);
// Appends one JSON number, or null when `value` is not finite.
void append_double(std::string& out, double value);

class Writer {
 public:
  explicit Writer(Layout layout);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next member's name; its value follows.
  void key(std::string_view name);

  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(bool b);
  void value(uint64_t n);
  void value(int64_t n);
  void value(double d);
  void null();
  // A whole value, members in its own order (sorted by name for nlohmann::json).
  void value(const nlohmann::json& v);
  void value(const nlohmann::ordered_json& v);

  // The text written so far.
  const std::string& text() const { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  template <typename J>
  void tree(const J& v);
  // Puts the separator and line break a new value or key needs.
  void before_item();
  void close(char bracket);
  void newline_indent(size_t depth);

  Layout layout_;
  std::string out_;
  // Per open container: whether anything was written in it yet.
  std::vector<bool> filled_;
  bool after_key_ = false;
};

std::string dump(const nlohmann::json& v, Layout layout);
std::string dump(const nlohmann::ordered_json& v, Layout layout);

}  // namespace common::json_text
