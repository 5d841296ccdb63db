/*
 * Builds JSON text in a string, piece by piece. In Writer, each new key or value first goes
 * through before_item, which decides on comma and indentation from two pieces of state: filled_,
 * with one flag per open container, and after_key_, set between a key and its value. dump() walks
 * a tree by making the same begin, key, value and end calls that a caller would make by hand.
 */
#include "common/json_text.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "common/utf8.h"

namespace common::json_text {
namespace {

constexpr char HEX[] = "0123456789abcdef";
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

void append_exponent(std::string& out, int exponent) {
  out += 'e';
  out += std::to_string(exponent);
}

}  // namespace

// Copies in runs: bytes that need no change are only stepped over, and the run is appended when a
// byte must be replaced or the text ends. For a"b the run a is copied, then the escaped quote,
// then b by the final append.
void append_string(std::string& out, std::string_view s) {
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b != '"' && b != '\\' && b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0x80) {
      // A valid sequence stays in the run as a whole; length 0 means an invalid one and falls
      // through to the replacement.
      if (const size_t n = utf8_sequence_length(s, i); n != 0) {
        i += n;
        continue;
      }
    }
    out.append(s.data() + run, i - run);
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += HEX[b >> 4];
          out += HEX[b & 0xF];
        } else {
          out += REPLACEMENT;  // a byte that starts no valid sequence
        }
    }
    // Only one byte is skipped, so a valid character right after a bad byte survives.
    ++i;
    run = i;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // signbit also catches -0.0, which a comparison with 0 would miss.
  if (std::signbit(value)) out += '-';
  value = std::fabs(value);
  if (value == 0) {
    out += "0.0";
    return;
  }
  // The shortest digits that read back as the same double, as d.ddde±x.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  assert(ec == std::errc());
  // to_chars writes no terminating null, so the search is bounded by end.
  const char* e = static_cast<const char*>(std::memchr(buf, 'e', static_cast<size_t>(end - buf)));
  std::string digits(1, buf[0]);
  // 1.25e+01 gives the digits 125; 1e+17 has no point and gives just 1.
  if (buf[1] == '.') digits.append(buf + 2, static_cast<size_t>(e - (buf + 2)));
  // The exponent as written: a sign, then at least two digits.
  const char* exp_at = e + 1;
  const bool negative_exponent = *exp_at == '-';
  // from_chars does not accept a leading plus, so the sign is stepped over and applied afterwards.
  if (*exp_at == '-' || *exp_at == '+') ++exp_at;
  int exponent = 0;
  std::from_chars(exp_at, end, exponent);
  if (negative_exponent) exponent = -exponent;
  const int n = static_cast<int>(digits.size());
  // Where the decimal point falls, counted in digits from the first one.
  const int point = exponent + 1;
  // 1200 has the digits 12 and point 4, so two zeros are added and 1200.0 results. 1e15 has point
  // 16 and is the last power of ten written this way.
  if (point >= n && point <= 16) {  // a whole number in plain digits
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    // 12.5 has the digits 125 and point 2, which gives 12, the point, then 5.
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  } else if (point > -5 && point <= 0) {
    // 0.00123 has point -2, so two zeros go before 123. 0.00001 has point -4 and still fits here;
    // 0.000001 takes the exponent form.
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    out += '.';
    // A whole number keeps its ".0" in the exponent form as well.
    out += n > 1 ? std::string_view(digits).substr(1) : std::string_view("0");
    // The exponent is written anew, without plus sign or padding: 1e+17 becomes 1.0e17.
    append_exponent(out, exponent);
  }
}

Writer::Writer(Layout layout) : layout_(layout) {}

void Writer::newline_indent(size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void Writer::before_item() {
  // The value stays on its key's line, and key() has already placed the comma.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (filled_.empty()) return;  // the top-level value
  if (filled_.back()) out_ += ',';
  filled_.back() = true;
  if (layout_ == Layout::Pretty) newline_indent(filled_.size());
}

void Writer::close(char bracket) {
  assert(!filled_.empty() && !after_key_);
  const bool filled = filled_.back();
  // Popped before indenting, so the bracket lines up with the line that opened the container.
  filled_.pop_back();
  if (filled && layout_ == Layout::Pretty) newline_indent(filled_.size());
  out_ += bracket;
}

void Writer::begin_object() {
  before_item();
  out_ += '{';
  // Pushed after before_item, which must mark the parent as filled, not the new container.
  filled_.push_back(false);
}

void Writer::end_object() { close('}'); }

void Writer::begin_array() {
  before_item();
  out_ += '[';
  filled_.push_back(false);
}

void Writer::end_array() { close(']'); }

void Writer::key(std::string_view name) {
  assert(!after_key_);
  before_item();
  append_string(out_, name);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::value(std::string_view text) {
  before_item();
  append_string(out_, text);
}

void Writer::value(bool b) {
  before_item();
  out_ += b ? "true" : "false";
}

void Writer::value(uint64_t n) {
  before_item();
  // The longest uint64_t has 20 digits, so to_chars cannot run out of room.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, end);
}

void Writer::value(int64_t n) {
  before_item();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, end);
}

void Writer::value(double d) {
  before_item();
  append_double(out_, d);
}

void Writer::null() {
  before_item();
  out_ += "null";
}

// One body serves both nlohmann types, which differ in member order. It recurses once per nesting
// level.
template <typename J>
void Writer::tree(const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        tree(it.value());
      }
      end_object();
      break;
    case nlohmann::json::value_t::array:
      begin_array();
      for (const auto& item : v) tree(item);
      end_array();
      break;
    case nlohmann::json::value_t::string:
      value(std::string_view(v.template get_ref<const typename J::string_t&>()));
      break;
    case nlohmann::json::value_t::boolean:
      value(v.template get<bool>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      // The stored type picks the overload, so a 5 held as a float is written as 5.0, not 5.
      value(v.template get<uint64_t>());
      break;
    case nlohmann::json::value_t::number_integer:
      value(v.template get<int64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      value(v.template get<double>());
      break;
    default:  // null, and the binary and discarded values JSON text cannot hold
      null();
  }
}

void Writer::value(const nlohmann::json& v) { tree(v); }
void Writer::value(const nlohmann::ordered_json& v) { tree(v); }

std::string dump(const nlohmann::json& v, Layout layout) {
  Writer w(layout);
  w.value(v);
  return std::move(w).take();
}

std::string dump(const nlohmann::ordered_json& v, Layout layout) {
  Writer w(layout);
  w.value(v);
  return std::move(w).take();
}

}  // namespace common::json_text
