#include "common/strict_json.h"

#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

namespace common::strict_json {
namespace {

using json = nlohmann::json;

// Builds the value while nlohmann's lexer reports tokens, refusing what its
// own DOM builder would accept silently (a repeated member, a non-finite
// number, nesting beyond the limit). Returning false stops the parse.
class StrictBuilder final : public nlohmann::json_sax<json> {
 public:
  StrictBuilder(size_t max_depth, bool name_repeats, std::vector<Repeat>* repeats)
      : max_depth_(max_depth), name_repeats_(name_repeats), repeats_(repeats) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override {
    if (!std::isfinite(v)) return fail("number out of range");
    return put(json(v));
  }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& k) override {
    json* obj = stack_.back();
    if (obj->contains(k)) {
      // The name stays out of the message unless asked for: it is the text's own.
      if (repeats_ == nullptr) return fail(name_repeats_ ? "duplicate field `" + k + "`" : "a member given twice");
      repeats_->push_back({pointer_of_innermost(), k});
      obj->erase(k);  // the value that follows takes its place
    }
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }

  // nlohmann's own message quotes the last token read, which may be a
  // secret of the text (a token in a service's reply): only the place is kept.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    return fail("not valid JSON at byte " + std::to_string(position));
  }

  json take() { return std::move(root_); }
  const std::string& message() const { return message_; }

 private:
  // Places a finished scalar (or a new container) where the parse stands.
  // Pointers on the stack stay valid: a container only grows while it is the
  // innermost open one, so no open descendant can move.
  json* place(json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json* parent = stack_.back();
    if (parent->is_object()) {
      auto [it, inserted] = parent->get_ref<json::object_t&>().emplace(std::move(key_), std::move(v));
      return &it->second;
    }
    auto& arr = parent->get_ref<json::array_t&>();
    arr.push_back(std::move(v));
    return &arr.back();
  }

  bool put(json v) {
    place(std::move(v));
    return true;
  }

  bool open(json container) {
    if (stack_.size() >= max_depth_) return fail("nesting deeper than " + std::to_string(max_depth_) + " levels");
    if (repeats_ != nullptr) {
      // The container's name in its parent, before place() moves the key.
      if (stack_.empty()) {
        path_.emplace_back();
      } else if (stack_.back()->is_object()) {
        path_.push_back(key_);
      } else {
        path_.push_back(std::to_string(stack_.back()->size()));
      }
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    if (repeats_ != nullptr) path_.pop_back();
    return true;
  }

  // The pointer of the innermost open container (path_[0] names the root).
  std::string pointer_of_innermost() const {
    json::json_pointer pointer;
    for (size_t i = 1; i < path_.size(); ++i) pointer /= path_[i];
    return pointer.to_string();
  }

  bool fail(std::string why) {
    if (message_.empty()) message_ = std::move(why);
    return false;
  }

  size_t max_depth_;
  bool name_repeats_;
  std::vector<Repeat>* repeats_;
  std::vector<std::string> path_;  // names of the open containers, kept only while repeats are listed
  json root_;
  std::vector<json*> stack_;
  std::string key_;
  std::string message_;
};

}  // namespace

common::Result<nlohmann::json> parse(std::string_view text, ParseOptions options) {
  // nlohmann's lexer takes a NUL for the end of the input and would accept
  // whatever follows it.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return common::Error("invalid_json", "a NUL byte at byte " + std::to_string(nul));
  }
  // nlohmann skips a leading byte-order mark; JSON text has none.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return common::Error("invalid_json", "a byte-order mark before the JSON value");
  }
  StrictBuilder builder(options.max_depth == 0 ? 1 : options.max_depth, options.name_repeated_members,
                        options.repeats);
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    // The lexer reports through parse_error; anything thrown is a library fault
    // and still only a refusal of this text (whose message might quote it).
    return common::Error("invalid_json", "not valid JSON");
  }
  if (!ok) {
    return common::Error("invalid_json", builder.message().empty() ? "not a JSON value" : builder.message());
  }
  return builder.take();
}

std::optional<uint64_t> as_unsigned(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {  // "-0" arrives as a signed zero
    int64_t s = value.get<int64_t>();
    if (s >= 0) return static_cast<uint64_t>(s);
  }
  return std::nullopt;
}

std::optional<int64_t> as_signed(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    uint64_t u = value.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
    return std::nullopt;
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

std::optional<double> as_number(const nlohmann::json& value) {
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

std::optional<bool> as_bool(const nlohmann::json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

const std::string* as_text(const nlohmann::json& value) {
  return value.is_string() ? value.get_ptr<const std::string*>() : nullptr;
}

ObjectReader::ObjectReader(const nlohmann::json& value, std::string context) : context_(std::move(context)) {
  if (value.is_object()) {
    object_ = &value;
  } else {
    fail("expected an object");
  }
}

const nlohmann::json* ObjectReader::member(std::string_view key) const {
  if (object_ == nullptr) return nullptr;
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &*it;
}

void ObjectReader::fail(std::string message) {
  if (failed_) return;
  failed_ = true;
  message_ = context_.empty() ? std::move(message) : context_ + ": " + message;
}

common::Error ObjectReader::error() const { return common::Error("invalid_record", message_); }

bool ObjectReader::is_null(const nlohmann::json& v) { return v.is_null(); }

bool ObjectReader::read_into(const nlohmann::json& v, std::string& out) {
  const std::string* s = as_text(v);
  if (s == nullptr) return false;
  out = *s;
  return true;
}

bool ObjectReader::read_into(const nlohmann::json& v, bool& out) {
  auto b = as_bool(v);
  if (!b) return false;
  out = *b;
  return true;
}

bool ObjectReader::read_into(const nlohmann::json& v, double& out) {
  auto d = as_number(v);
  if (!d) return false;
  out = *d;
  return true;
}

bool ObjectReader::read_into(const nlohmann::json& v, nlohmann::json& out) {
  out = v;
  return true;
}

void ObjectReader::missing(std::string_view key) {
  fail("member \"" + std::string(key) + "\" is missing");
}

void ObjectReader::wrong_type(std::string_view key, const std::string& expected) {
  fail("member \"" + std::string(key) + "\" must be " + expected);
}

}  // namespace common::strict_json
