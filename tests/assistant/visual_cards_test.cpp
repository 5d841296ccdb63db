// The cards of an Assistant answer: what a reply's card list reads as, and
// what the overlay receives of it.
#include "assistant/visual_cards.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using assistant::visual_cards::read_card_list;
using assistant::visual_cards::VisualCard;
using assistant::visual_cards::write_card_list;
using nlohmann::json;

// The extra keys are merged at the top level only: a "series" given there replaces the whole list
// instead of adding to it. Keys can be added or overwritten this way but not removed.
json chart(json extra = json::object()) {
  // The additional pair of braces around the point matters: nlohmann reads a list of name and
  // value pairs as an object, and the outer braces make an array holding that one object.
  json c = {{"type", "finance_chart"}, {"symbol", "AAPL"},      {"asset_class", "stock"},
            {"provider", "yfinance"},  {"range_label", "1D"}, {"series", {{{"t", 1700000000}, {"c", 190.5}}}}};
  c.update(extra);
  return c;
}

// A card with its required keys and no optional ones, so a test that adds a field knows that field
// decides the outcome. The two forecast lists are present but empty, which is enough for the card
// to read.
json weather(json extra = json::object()) {
  json w = {{"type", "weather"},          {"location_label", "Lisbon"},
            {"latitude", 38.72},          {"longitude", -9.14},
            {"provider", "open_meteo"},   {"attribution_url", "https://open-meteo.com"},
            {"temperature_unit", "celsius"}, {"wind_speed_unit", "kmh"},
            {"hourly_forecast", json::array()}, {"daily_forecast", json::array()}};
  w.update(extra);
  return w;
}

// Severity is left out on purpose of the base card, so that the default "info" appears in what is
// written unless a row sets it.
json notice(std::string title, json extra = json::object()) {
  json n = {{"type", "notice"}, {"title", title}, {"body", "b"}};
  n.update(extra);
  return n;
}

// The written list of a reply's card list, or "[]" when it did not read.
std::string round_trip(const json& cards) { return write_card_list(read_card_list(cards)).dump(); }

// A list reads as a whole: one card that is refused empties it, even when the cards before it are
// good. Each row therefore compares the complete written text.
TEST(VisualCardsTest, WhatAListReadsAsAndHowItIsWritten) {
  struct Row {
    const char* name;
    json cards;
    std::string written;
  };
  // Numbers are typed strictly. A last_price of 5 becomes the floating 5.0, while as_of_unix has
  // to be an integer in the text, so 1.7e9 is refused although its value is whole, and 3000000000
  // exceeds the 32-bit maximum of 2147483647. Beside a chart the notice titled exactly "Market
  // data error" is dropped; the lower-case title stays. In the array form the tag comes first and
  // the fields follow in order; severity may be left off, but a speed test takes no further
  // element, unlike its object form, which drops extra keys.
  const std::vector<Row> rows = {
      {"notice without severity gets info", json::array({notice("Hi")}),
       R"([{"body":"b","severity":"info","title":"Hi","type":"notice"}])"},
      {"notice with null severity empties the list", json::array({notice("Hi"), notice("x", {{"severity", nullptr}})}), "[]"},
      {"capitalised tag empties the whole list", json::array({notice("ok"), {{"type", "Notice"}, {"title", "t"}, {"body", "b"}}}), "[]"},
      {"unknown tag", json::array({{{"type", "finance-chart"}}}), "[]"},
      {"extra keys are dropped; null optional equals missing",
       json::array({chart({{"display_name", nullptr}, {"anything", {{"x", 1}}}, {"last_price", 5}})}),
       R"([{"asset_class":"stock","last_price":5.0,"provider":"yfinance","range_label":"1D","series":[{"c":190.5,"t":1700000000}],"symbol":"AAPL","type":"finance_chart"}])"},
      {"as_of_unix with a fraction", json::array({chart({{"as_of_unix", 1700000000.5}})}), "[]"},
      {"as_of_unix with an exponent", json::parse(R"([{"type":"finance_chart","symbol":"A","asset_class":"s","provider":"p","range_label":"r","series":[],"as_of_unix":1.7e9}])"), "[]"},
      {"current_code outside i32", json::array({weather({{"current_code", 3000000000LL}})}), "[]"},
      {"current_is_day must be a boolean", json::array({weather({{"current_is_day", 1}})}), "[]"},
      {"speed test keeps only its type", json::array({{{"type", "speed_test"}, {"x", 1}}}), R"([{"type":"speed_test"}])"},
      {"market data error notice goes beside a chart",
       json::array({chart({{"series", json::array()}}), notice("Market data error"), notice("market data error")}),
       R"([{"asset_class":"stock","provider":"yfinance","range_label":"1D","series":[],"symbol":"AAPL","type":"finance_chart"},{"body":"b","severity":"info","title":"market data error","type":"notice"}])"},
      {"market data error notice stays without a chart", json::array({notice("Market data error")}),
       R"([{"body":"b","severity":"info","title":"Market data error","type":"notice"}])"},
      {"not a list", json(nullptr), "[]"},
      {"an object", json::object({{"type", "speed_test"}}), "[]"},
      {"notice in array form", json::parse(R"([["notice","T","B"]])"),
       R"([{"body":"B","severity":"info","title":"T","type":"notice"}])"},
      {"speed test array with more", json::parse(R"([["speed_test",1]])"), "[]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(round_trip(row.cards), row.written);
  }
}

TEST(VisualCardsTest, AChartWithoutSeriesOrAWeatherWithoutForecastsDoesNotRead) {
  // The key is erased after building, because the helper's extra keys can set "series" to null but
  // cannot make it absent.
  json no_series = chart();
  no_series.erase("series");
  json no_hourly = weather();
  no_hourly.erase("hourly_forecast");
  for (const auto& card : {no_series, no_hourly}) {
    SCOPED_TRACE(card.dump());
    // The single-card reader reports the refusal as an error, while the list reader turns the same
    // refusal into an empty list.
    EXPECT_FALSE(VisualCard::deserialize(card).ok());
    EXPECT_EQ(round_trip(json::array({card})), "[]");
  }
  // The nine required keys alone are a weather card, written with exactly those and its type.
  auto minimal = VisualCard::deserialize(weather());
  ASSERT_TRUE(minimal.ok());
  // Nine keys and the type make ten. Optional fields that are absent are left out, not written as
  // null, or the count would be higher.
  EXPECT_EQ(minimal->serialize().size(), 10u);
}

// A point may be an object or an array of its values in order. Only the object form may leave
// optional fields out.
TEST(VisualCardsTest, PointsReadInBothFormsAndWriteOnlyWhatIsPresent) {
  struct Row {
    const char* name;
    json hourly;
    json daily;
    std::string hourly_written;  // "" : the card does not read
    std::string daily_written;
  };
  // The positional hour has four places: time, temperature, weather code and one more, where null
  // means absent and is not written. Two values are refused, although the same two fields suffice
  // in an object. The code may be negative, as -1 shows, but has to fit 32 bits. In the daily
  // point the null sunrise disappears and the 6 is written as 6.0.
  const std::vector<Row> rows = {
      {"optional fields absent", json::array({{{"time", "2026-12-16T10:00"}, {"temperature_c", 12}}}),
       json::array({{{"date", "2026-12-16"}, {"sunrise", nullptr}, {"uv_index_max", 6}}}),
       R"([{"temperature_c":12.0,"time":"2026-12-16T10:00"}])", R"([{"date":"2026-12-16","uv_index_max":6.0}])"},
      {"positional hourly point", json::parse(R"([["2026-12-16T10:00", 11.5, -1, null]])"), json::array(),
       R"([{"temperature_c":11.5,"time":"2026-12-16T10:00","weather_code":-1}])", "[]"},
      {"positional point of the wrong length", json::parse(R"([["2026-12-16T10:00", 11.5]])"), json::array(), "", ""},
      {"weather code outside i32", json::array({{{"time", "t"}, {"temperature_c", 1}, {"weather_code", 3000000000LL}}}),
       json::array(), "", ""},
      {"missing required time", json::array({{{"temperature_c", 1}}}), json::array(), "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Both lists go into one card, and a single bad point refuses that card, so the rows meant to
    // fail leave the daily list empty.
    auto card = VisualCard::deserialize(weather({{"hourly_forecast", row.hourly}, {"daily_forecast", row.daily}}));
    ASSERT_EQ(card.ok(), !row.hourly_written.empty());
    // A refused card has nothing to write, so its row ends with the check above.
    if (!card.ok()) continue;
    EXPECT_EQ(card->serialize()["hourly_forecast"].dump(), row.hourly_written);
    EXPECT_EQ(card->serialize()["daily_forecast"].dump(), row.daily_written);
  }
  // Finance points: "t" is an integer, "c" any number; a missing "t" fails.
  EXPECT_FALSE(VisualCard::deserialize(chart({{"series", {{{"t", 1.5}, {"c", 1}}}}})).ok());
  EXPECT_FALSE(VisualCard::deserialize(chart({{"series", {{{"c", 1}}}}})).ok());
  // The unknown key "v" is dropped from the point, as extra keys are from a card, and the integer
  // 2 comes back as 2.0.
  auto ok = VisualCard::deserialize(chart({{"series", {{{"t", 1}, {"c", 2}, {"v", 3}}}}}));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->serialize()["series"].dump(), R"([{"c":2.0,"t":1}])");
}

// The text of a card list read as the reply reader reads it: the parse lists
// repeated members, the readers refuse the cards that hold one.
TEST(VisualCardsTest, AKeyGivenTwiceInACardOrPointRefusesTheList) {
  struct Row {
    const char* name;
    std::string text;
    std::string first_card;  // the first card's refusal, or "" when it reads
  };
  // The object is left open after a comma, so each row adds its remaining members and the closing
  // brace. "symbol" is already given here, which makes the row that adds it again a repeat.
  const std::string chart_head = R"({"type":"finance_chart","symbol":"A","asset_class":"s","provider":"p","range_label":"r",)";
  // A repeat counts only for a key the reader knows: "t" twice refuses the card, while the unknown
  // "v" twice is ignored along with its values.
  const std::vector<Row> rows = {
      {"a point's time twice", chart_head + R"("series":[{"t":1,"c":2},{"t":3,"c":4,"t":5}]})", "duplicate field `t`"},
      {"a daily point's date twice",
       R"({"type":"weather","location_label":"L","latitude":1,"longitude":2,"provider":"p","attribution_url":"u","temperature_unit":"c","wind_speed_unit":"k","hourly_forecast":[],"daily_forecast":[{"date":"d","date":"e"}]})",
       "duplicate field `date`"},
      {"a card's own key twice", chart_head + R"("symbol":"B","series":[]})", "duplicate field `symbol`"},
      {"the tag twice", R"({"type":"speed_test","type":"speed_test"})", "duplicate field `type`"},
      {"a key the point does not know, twice", chart_head + R"("series":[{"t":1,"c":2,"v":1,"v":2}]})", ""},
      {"a positional point beside it", chart_head + R"("series":[[1,2.5]]})", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A parsed JSON object keeps one value for each key, so a repeat can no longer be seen in it.
    // The parser notes the repeats here, and the readers have to be given this list to notice
    // them.
    std::vector<common::strict_json::Repeat> repeats;
    auto list = common::strict_json::parse("[" + row.text + "]", {.repeats = &repeats});
    ASSERT_TRUE(list.ok());
    // The path says where the value sits in the parsed text, so that noted repeats can be matched
    // to it: the first card of the list is at "/0", the list itself at the empty path.
    auto card = VisualCard::deserialize((*list)[0], {repeats, "/0"});
    EXPECT_EQ(card.ok() ? "" : card.error().message, row.first_card);
    // The list reader gives no message, so a refusal shows only as an empty list.
    EXPECT_EQ(read_card_list(*list, {repeats, ""}).empty(), !row.first_card.empty());
  }
}

}  // namespace
