/*
 * Checks the cards of an Assistant reply against field tables and keeps each as a JSON object of
 * known fields. read_card_list hands each element to VisualCard::deserialize, which finds the
 * type, picks its table and passes each value through take and convert; lists inside a card go on
 * through read_points and read_record. Cards and points may be objects or arrays in table order. A
 * Source travels beside the value with its JSON pointer, so that a key given twice is refused
 * where it matters. One bad card empties the whole list.
 */
#include "assistant/visual_cards.h"
#include "assistant/codes.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

namespace assistant::visual_cards {

namespace {

using nlohmann::json;

// The first five kinds are single values; the last three are arrays of points, which convert reads
// with a point table of their own.
enum class Kind { Text, Number, I32, I64, Bool, FinanceSeries, HourlyForecast, DailyForecast };

// One row of a table. A required field refuses a missing or null value; an optional one is then
// left out of the stored object.
struct Field {
  const char* key;
  Kind kind;
  bool required;
};

// Every record's fields in declaration order (the order of the positional form).
constexpr Field FINANCE_POINT[] = {{"t", Kind::I64, true}, {"c", Kind::Number, true}};

// Rows must keep their places: moving one changes what each position of an array means, and adding
// one makes the shorter arrays fail the length check.
constexpr Field HOURLY_POINT[] = {
    {"time", Kind::Text, true},
    {"temperature_c", Kind::Number, true},
    {"weather_code", Kind::I32, false},
    {"precipitation_probability_pct", Kind::Number, false},
};

constexpr Field DAILY_POINT[] = {
    {"date", Kind::Text, true},
    {"temperature_max_c", Kind::Number, false},
    {"temperature_min_c", Kind::Number, false},
    {"weather_code", Kind::I32, false},
    {"precipitation_probability_max_pct", Kind::Number, false},
    {"sunrise", Kind::Text, false},
    {"sunset", Kind::Text, false},
    {"uv_index_max", Kind::Number, false},
};

// series has to be present but may be empty, since read_points accepts an array without elements.
constexpr Field FINANCE_CHART[] = {
    {"symbol", Kind::Text, true},
    {"display_name", Kind::Text, false},
    {"asset_class", Kind::Text, true},
    {"provider", Kind::Text, true},
    {"range_label", Kind::Text, true},
    {"currency", Kind::Text, false},
    {"last_price", Kind::Number, false},
    {"pct_change", Kind::Number, false},
    {"as_of_unix", Kind::I64, false},
    {"logo_url", Kind::Text, false},
    {"market_status", Kind::Text, false},
    {"session_hint", Kind::Text, false},
    {"series", Kind::FinanceSeries, true},
};

// Both forecast lists must be present, even if empty, while each of the current readings may be
// absent.
constexpr Field WEATHER[] = {
    {"location_label", Kind::Text, true},
    {"latitude", Kind::Number, true},
    {"longitude", Kind::Number, true},
    {"timezone", Kind::Text, false},
    {"provider", Kind::Text, true},
    {"attribution_url", Kind::Text, true},
    {"temperature_unit", Kind::Text, true},
    {"wind_speed_unit", Kind::Text, true},
    {"current_temp_c", Kind::Number, false},
    {"apparent_temp_c", Kind::Number, false},
    {"current_relative_humidity_pct", Kind::Number, false},
    {"current_code", Kind::I32, false},
    {"current_summary", Kind::Text, false},
    {"current_precipitation_mm", Kind::Number, false},
    {"current_precipitation_probability_pct", Kind::Number, false},
    {"wind_speed_kmh", Kind::Number, false},
    {"wind_gusts_kmh", Kind::Number, false},
    {"current_is_day", Kind::Bool, false},
    {"precip_probability_pct", Kind::Number, false},
    {"daily_high_c", Kind::Number, false},
    {"daily_low_c", Kind::Number, false},
    {"hourly_forecast", Kind::HourlyForecast, true},
    {"daily_forecast", Kind::DailyForecast, true},
    {"as_of", Kind::Text, false},
};

// A notice's severity is neither: a missing key means "info", null fails.
constexpr Field NOTICE[] = {{"title", Kind::Text, true}, {"body", Kind::Text, true}, {"severity", Kind::Text, true}};

// Compared with a notice's whole title in read_card_list, so another letter case or an added word
// does not match.
constexpr std::string_view MARKET_DATA_ERROR = "Market data error";

common::Error invalid(std::string message) { return common::Error(codes::INVALID_CARD, std::move(message)); }

// A speed test has an empty table: {"type": "speed_test"} and ["speed_test"] are both complete
// cards.
std::span<const Field> fields_of(CardType type) {
  switch (type) {
    case CardType::FinanceChart: return FINANCE_CHART;
    case CardType::Weather: return WEATHER;
    case CardType::SpeedTest: return {};
    case CardType::Notice: return NOTICE;
  }
  return {};
}

// Compares against type_tag, so reading and writing share the same names. A new card type has to
// be added to this loop as well as to type_tag and fields_of.
std::optional<CardType> type_of(const json& tag) {
  if (!tag.is_string()) return std::nullopt;
  for (CardType type : {CardType::FinanceChart, CardType::Weather, CardType::SpeedTest, CardType::Notice}) {
    if (tag.get_ref<const std::string&>() == type_tag(type)) return type;
  }
  return std::nullopt;
}

// An integer written without fraction or exponent, within [lo, hi].
std::optional<int64_t> integer_in(const json& value, int64_t lo, int64_t hi) {
  auto i = common::strict_json::as_signed(value);
  if (!i || *i < lo || *i > hi) return std::nullopt;
  return i;
}

// The source of a member or element of the value `source` names.
Source child(const Source& source, const std::string& token) {
  // Without repeats nothing compares the pointer, so it is not built.
  if (source.repeats.empty()) return {};
  json::json_pointer pointer(source.pointer);
  // The pointer class escapes the token itself. From "/cards/0", the tokens "series" and "2" lead
  // to "/cards/0/series/2", the form in which repeat.object is compared.
  pointer /= token;
  return {source.repeats, pointer.to_string()};
}

// The first of `keys` (and "type" when `tagged`) that the object at `source`
// gave twice, as the refusal "duplicate field `key`".
std::optional<common::Error> duplicate(const Source& source, std::span<const Field> keys, bool tagged) {
  // Follows the order of the repeats, not of the table. A repeated key that the table does not
  // know is passed over, just as unknown keys are when fields are read.
  for (const auto& repeat : source.repeats) {
    if (repeat.object != source.pointer) continue;
    const bool known = (tagged && repeat.key == "type") ||
                       std::any_of(keys.begin(), keys.end(), [&](const Field& f) { return repeat.key == f.key; });
    if (known) return invalid("duplicate field `" + repeat.key + "`");
  }
  return std::nullopt;
}

// Declared ahead because the calls form a circle: read_record, take, convert, read_points,
// read_record. It ends after one level, as no point table contains a list field.
common::Result<json> read_record(const json& value, std::span<const Field> fields, std::string_view name,
                                 const Source& source);

common::Result<json> read_points(const json& value, std::span<const Field> fields, std::string_view name,
                                 const Source& source) {
  if (!value.is_array()) return invalid(std::string(name) + " list is not an array");
  json out = json::array();
  for (size_t i = 0; i < value.size(); ++i) {
    auto point = read_record(value[i], fields, name, child(source, std::to_string(i)));
    // The first bad point refuses the list with its own error; a shortened list is never returned.
    if (!point) return point.error();
    out.push_back(std::move(*point));
  }
  return out;
}

// A present, non-null value converted to its stored form.
common::Result<json> convert(const json& value, const Field& field, const Source& source) {
  const auto wrong = [&] { return invalid(std::string("invalid type for `") + field.key + "`"); };
  switch (field.kind) {
    case Kind::Text:
      if (!value.is_string()) return wrong();
      return value;
    case Kind::Number:
      if (!value.is_number()) return wrong();
      // An integer such as 12 is stored as the double 12.0, so a Number field has one stored type
      // however the reply wrote it.
      return json(value.get<double>());
    case Kind::I32: {
      // The range is narrower than the stored type: 2147483648 is refused here but accepted for an
      // I64 field.
      auto i = integer_in(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
      if (!i) return wrong();
      return json(*i);
    }
    case Kind::I64: {
      auto i = integer_in(value, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
      if (!i) return wrong();
      return json(*i);
    }
    case Kind::Bool:
      if (!value.is_boolean()) return wrong();
      return value;
    case Kind::FinanceSeries: return read_points(value, FINANCE_POINT, "struct FinancePoint", source);
    case Kind::HourlyForecast: return read_points(value, HOURLY_POINT, "struct WeatherHourlyPoint", source);
    case Kind::DailyForecast: return read_points(value, DAILY_POINT, "struct WeatherDailyPoint", source);
  }
  // Reached only by a kind outside the enumerators, since each case above returns.
  return wrong();
}

// Reads one field's value into `out`; `value` is nullptr when the key is
// missing. `source` names the value.
common::Status take(json& out, const json* value, const Field& field, const Source& source) {
  // Null and missing are treated alike. An optional field then leaves no key in out, so later
  // readers test for the key and not for null.
  if (value == nullptr || value->is_null()) {
    if (field.required) return invalid(std::string("missing field `") + field.key + "`");
    return common::ok_status();
  }
  auto converted = convert(*value, field, source);
  if (!converted) return converted.error();
  out[field.key] = std::move(*converted);
  return common::ok_status();
}

// A point record, object or positional form.
common::Result<json> read_record(const json& value, std::span<const Field> fields, std::string_view name,
                                 const Source& source) {
  json out = json::object();
  if (value.is_object()) {
    // Repeats are looked for before the fields are read, so a key given twice is reported ahead of
    // a missing or mistyped one.
    if (auto twice = duplicate(source, fields, false)) return *twice;
    for (const auto& field : fields) {
      auto it = value.find(field.key);
      auto st = take(out, it == value.end() ? nullptr : &*it, field, child(source, field.key));
      if (!st) return st.error();
    }
    return out;
  }
  if (value.is_array()) {
    // Optional places cannot be dropped, only filled with null: an hourly point of three elements
    // fails with "invalid length 3, expected struct WeatherHourlyPoint with 4 elements".
    if (value.size() != fields.size()) {
      return invalid("invalid length " + std::to_string(value.size()) + ", expected " + std::string(name) + " with " +
                     std::to_string(fields.size()) + " elements");
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      // The position serves as the token here, since the source pointer follows the reply's own
      // shape and not the field names.
      auto st = take(out, &value[i], fields[i], child(source, std::to_string(i)));
      if (!st) return st.error();
    }
    return out;
  }
  return invalid("invalid type, expected " + std::string(name));
}

}  // namespace

std::string_view type_tag(CardType type) {
  switch (type) {
    case CardType::FinanceChart: return "finance_chart";
    case CardType::Weather: return "weather";
    case CardType::SpeedTest: return "speed_test";
    case CardType::Notice: return "notice";
  }
  return "notice";
}

std::string_view default_notice_severity() { return "info"; }

VisualCard VisualCard::speed_test() { return VisualCard(CardType::SpeedTest, json::object()); }

// Keys outside the card's table are dropped without an error, so the stored fields hold nothing
// that was not checked or filled in here.
common::Result<VisualCard> VisualCard::deserialize(const json& value, const Source& source) {
  if (value.is_object()) {
    auto tag = value.find("type");
    if (tag == value.end()) return invalid("missing field `type`");
    auto type = type_of(*tag);
    if (!type) return invalid("unknown card type");
    // The tables do not list "type", so the flag adds it to the keys that may not be given twice.
    if (auto twice = duplicate(source, fields_of(*type), true)) return *twice;
    json fields = json::object();
    for (const auto& field : fields_of(*type)) {
      auto it = value.find(field.key);
      // A null severity does not stop here: it goes on to take and ends as "missing field
      // `severity`".
      if (*type == CardType::Notice && std::string_view(field.key) == "severity" && it == value.end()) {
        fields["severity"] = default_notice_severity();
        continue;
      }
      auto st = take(fields, it == value.end() ? nullptr : &*it, field, child(source, field.key));
      if (!st) return st.error();
    }
    return VisualCard(*type, std::move(fields));
  }
  if (value.is_array()) {
    if (value.empty()) return invalid("missing card type");
    auto type = type_of(value[0]);
    if (!type) return invalid("unknown card type");
    const auto expected = fields_of(*type);
    // The tag takes element 0, so field i stands at i + 1. For ["notice", "Title", "Body"] given
    // is 2 against 3 expected, which makes it a short notice.
    const size_t given = value.size() - 1;
    // A notice may end after its body.
    const bool short_notice = *type == CardType::Notice && given == expected.size() - 1;
    if (given != expected.size() && !short_notice) return invalid("invalid length for a card array");
    json fields = json::object();
    // Runs to given and not to the table's size, because a short notice has no element for its
    // severity; that is filled in after the loop.
    for (size_t i = 0; i < given; ++i) {
      auto st = take(fields, &value[i + 1], expected[i], child(source, std::to_string(i + 1)));
      if (!st) return st.error();
    }
    if (short_notice) fields["severity"] = default_notice_severity();
    return VisualCard(*type, std::move(fields));
  }
  return invalid("a card is an object or an array");
}

json VisualCard::serialize() const {
  // The type is kept beside the fields, not among them, so it is put back here. The result is in
  // object form, whichever form was read.
  json out = fields_;
  out["type"] = type_tag(type_);
  return out;
}

// A missing key and a value that is not text both answer nothing.
std::optional<std::string> VisualCard::text(std::string_view key) const {
  auto it = fields_.find(key);
  if (it == fields_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<VisualCard> read_card_list(const json& value, const Source& source) {
  if (!value.is_array()) return {};
  std::vector<VisualCard> cards;
  bool has_chart = false;
  for (size_t i = 0; i < value.size(); ++i) {
    auto card = VisualCard::deserialize(value[i], child(source, std::to_string(i)));
    // Returns an empty list and drops the cards already read, so a caller cannot tell a refused
    // list from an empty one.
    if (!card) return {};
    // Noted while reading and acted on after the loop, because a chart may come after the notice
    // it affects.
    has_chart = has_chart || card->type() == CardType::FinanceChart;
    cards.push_back(std::move(*card));
  }
  if (has_chart) {
    // With a chart in the list, notices of exactly this title are removed wherever they stand;
    // without one they stay. The other cards keep their order.
    std::erase_if(cards, [](const VisualCard& card) {
      return card.type() == CardType::Notice && card.text("title") == MARKET_DATA_ERROR;
    });
  }
  return cards;
}

json write_card_list(const std::vector<VisualCard>& cards) {
  // Starts as an array, so no cards give [] and not null.
  json out = json::array();
  for (const auto& card : cards) out.push_back(card.serialize());
  return out;
}

}  // namespace assistant::visual_cards
