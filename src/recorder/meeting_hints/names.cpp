/*
 * Turns raw text from a meeting window into a participant's name, or nothing. pick_name and
 * speaking_label only select which text to try; both pass it to clean_name, which strips
 * decorations and then applies plausible_name. The order inside clean_name matters, since later
 * steps remove what earlier ones look for.
 */
#include "recorder/meeting_hints/names.h"

#include <algorithm>
#include <compare>

#include "platform/ascii_text.h"
#include "text/unicode.h"

namespace meeting_hints {
namespace {

bool kept_at_ends(char32_t c) { return c == U'.' || c == U'\'' || text::unicode::is_alphanumeric(c); }

// `s` without the characters at either end that kept_at_ends refuses.
std::string trim_marks(std::string_view s) {
  // Working on scalars keeps a letter of several UTF-8 bytes whole when the ends are cut.
  const std::u32string chars = text::unicode::to_scalars(s);
  size_t first = 0, last = chars.size();
  while (first < last && !kept_at_ends(chars[first])) ++first;
  while (last > first && !kept_at_ends(chars[last - 1])) --last;
  return text::unicode::to_utf8(std::u32string_view(chars).substr(first, last - first));
}

bool plausible_name(const std::string& name) {
  const std::u32string chars = text::unicode::to_scalars(name);
  if (chars.size() < 2 || chars.size() > 40) return false;
  // Counting spaces counts words only because join_words has already collapsed white space: "Ana
  // Maria de la Cruz" has 4 spaces, so 5 words, and passes.
  if (std::count(name.begin(), name.end(), ' ') + 1 > 5) return false;
  if (!text::unicode::is_alphabetic(chars.front())) return false;
  if (std::count_if(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }) > 2) return false;
  const std::string lower = text::unicode::to_lower(name);
  return std::find(INTERFACE_WORDS.begin(), INTERFACE_WORDS.end(), lower) == INTERFACE_WORDS.end();
}

}  // namespace

std::optional<NameReading> clean_name(std::string_view raw) {
  std::string s(text::unicode::trim(raw));
  const std::string lower = text::unicode::to_lower(s);
  // Decided before the loop below, which deletes the "(you)" or "(me)" it looks for.
  const bool is_self =
      lower == "you" || lower.find("(you)") != std::string::npos || lower.find("(me)") != std::string::npos;
  while (true) {
    const size_t open = s.find('('), close = s.rfind(')');
    if (open == std::string::npos || close == std::string::npos || open >= close) break;
    // The cut runs from the first '(' to the last ')', so "Jane (Host) Doe (me)" loses "Doe" as
    // well and leaves "Jane".
    s = s.substr(0, open) + " " + s.substr(close + 1);
  }
  // Coming after the brackets, this ignores a bar inside them. A bar at the very start leaves an
  // empty text, which is no name.
  if (const size_t bar = s.find('|'); bar != std::string::npos) s.resize(bar);
  std::string name = trim_marks(text::unicode::join_words(s));
  // Tested ahead of plausible_name, which would refuse the empty text that a bare "(You)" leaves.
  if (is_self) {
    const std::string ascii = platform::ascii::lower(name);
    if (name.empty() || ascii == "you" || ascii == "me") return NameReading{"You", true};
  }
  if (!plausible_name(name)) return std::nullopt;
  return NameReading{std::move(name), is_self};
}

std::optional<NameReading> pick_name(const std::vector<TextLine>& lines) {
  std::vector<const TextLine*> order;
  order.reserve(lines.size());
  for (const auto& line : lines) order.push_back(&line);
  // strong_order ranks NaN too; a plain `<` would not give the consistent ordering that the sort
  // requires.
  std::stable_sort(order.begin(), order.end(),
                   [](const TextLine* a, const TextLine* b) { return std::strong_order(a->x, b->x) < 0; });
  for (const TextLine* line : order) {
    if (auto reading = clean_name(line->text)) return reading;
  }
  return std::nullopt;
}

std::optional<NameReading> speaking_label(std::string_view label) {
  if (label.find(',') == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t comma = label.find(',', start);
    pieces.push_back(text::unicode::trim(label.substr(start, comma == std::string_view::npos ? label.npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Starts at the second piece, so a label such as "Speaking, muted" does not count as someone
  // speaking.
  const bool speaking = std::any_of(pieces.begin() + 1, pieces.end(),
                                    [](std::string_view p) { return platform::ascii::lower(p) == "speaking"; });
  if (!speaking) return std::nullopt;
  return clean_name(pieces.front());
}

}  // namespace meeting_hints
