// The cards that come with an Assistant answer: a price chart, a weather
// report, a speed test the front end runs, or a notice. The core computes
// nothing for a card: it reads the cards the Assistant service attaches to its
// reply, checks their shape and hands them to the overlay unchanged.
//
//   auto cards = assistant::visual_cards::read_card_list(reply["cards"]);   // [] when any card is malformed
//   payload["cards"] = assistant::visual_cards::write_card_list(cards);
//   auto local = assistant::visual_cards::VisualCard::speed_test();
//
// A card is held as its type and its checked fields (a JSON object holding only
// the keys the type knows, absent optional fields left out), so writing it
// gives exactly the keys the front end expects, in ascending byte order.
//
// A parsed value has lost the members its text gave twice; the parse lists
// them (common/strict_json.h), and the readers refuse a card or point that
// names one of its own keys twice ("duplicate field `t`"):
//
//   std::vector<common::strict_json::Repeat> repeats;
//   auto reply = common::strict_json::parse(text, {.repeats = &repeats});
//   auto cards = read_card_list((*reply)["cards"], {repeats, "/cards"});
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/strict_json.h"

namespace assistant::visual_cards {

enum class CardType { FinanceChart, Weather, SpeedTest, Notice };

// "finance_chart", "weather", "speed_test", "notice".
std::string_view type_tag(CardType type);

// The severity a notice read without one gets.
std::string_view default_notice_severity();  // "info"

// Where a value being read came from: the members its parse found given
// twice, and the value's own pointer in that parse. Empty: nothing repeated.
struct Source {
  std::span<const common::strict_json::Repeat> repeats;
  std::string pointer;
};

class VisualCard {
 public:
  // The speed-test card, which has no fields: what the Assistant answers
  // locally when the instruction asks for a speed test.
  static VisualCard speed_test();

  // One card from a parsed JSON value (object or positional array form).
  // The error's message says what was wrong; it is for tests only.
  static common::Result<VisualCard> deserialize(const nlohmann::json& value, const Source& source = {});
  // {"type": tag, ...fields}; keys sorted, absent optional fields left out.
  nlohmann::json serialize() const;

  CardType type() const { return type_; }
  // The checked fields, without "type".
  const nlohmann::json& fields() const { return fields_; }
  // A text field's value; nothing when absent or not a text field.
  std::optional<std::string> text(std::string_view key) const;

  bool operator==(const VisualCard&) const = default;

 private:
  VisualCard(CardType type, nlohmann::json fields) : type_(type), fields_(std::move(fields)) {}
  CardType type_;
  nlohmann::json fields_;
};

// The card list of a reply: all or nothing (anything but an array, or any card
// that fails, gives []), then the clean-up: with a finance chart present, the
// notices titled exactly "Market data error" are dropped.
std::vector<VisualCard> read_card_list(const nlohmann::json& value, const Source& source = {});
// A JSON array of the written cards, in list order.
nlohmann::json write_card_list(const std::vector<VisualCard>& cards);

}  // namespace assistant::visual_cards
