/*
 * Replaces trigger phrases in a text with stored expansions, either directly or in two steps
 * around a rewrite. A settings value becomes a list of entries; expand() turns that list into
 * normalised, lower-cased candidates and walks the text from left to right, copying what does not
 * match. protect() runs the same walk with placeholders in place of the expansions, and restore()
 * puts the expansions in once it has checked that the rewrite kept the placeholders. Nothing is
 * shared between calls: a ProtectedSnippets carries what restore() needs.
 */
#include "text/spoken_snippets.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "common/log.h"
#include "text/unicode.h"

namespace text::spoken_snippets {
namespace {

// Ends in "_", so the underscores protect() adds simply lengthen that run.
constexpr std::string_view kSentinelBase = "__SORVANE_SNIPPET_";
constexpr std::string_view kTrailingTriggerPunctuation = ".,!?:;";

// Trimmed, then trailing ".,!?:;" and white space removed until neither ends
// the text; leading punctuation stays.
std::string_view normalise_trigger(std::string_view trigger) {
  std::string_view t = unicode::trim(trigger);
  // One removal can uncover work for the other, hence the loop: "Hi . !" becomes "Hi ." in the
  // first round and "Hi" in the second, and the third changes nothing. A trigger of punctuation
  // alone ends up empty, which expand() skips.
  for (;;) {
    const std::size_t before = t.size();
    while (!t.empty() && kTrailingTriggerPunctuation.find(t.back()) != std::string_view::npos) {
      t.remove_suffix(1);
    }
    t = unicode::trim_end(t);
    if (t.size() == before) return t;
  }
}

struct Candidate {
  std::u32string lowered;  // the normalised trigger, lower-cased
  // A view into the caller's entry, so the entries must outlive the candidates.
  std::string_view expansion;
  // Kept apart from lowered.size() because lower-casing can lengthen a trigger: "İ" is one
  // character here but two in `lowered`.
  std::size_t length;  // scalar values of the normalised trigger before lower-casing
};

// The text as scalar values with what matching needs per position: where its
// bytes start, where its lower-cased form starts in `lowered`, and whether it
// is a word character. Lower-casing is per character, so comparing
// lowered[lower_at[k] .. lower_at[k + n]] with a lowered trigger is exactly
// "the n characters from k, each lower-cased".
struct ScannedText {
  explicit ScannedText(std::string_view text) {
    byte_at.reserve(text.size() + 1);
    lower_at.reserve(text.size() + 1);
    word.reserve(text.size());
    lowered.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
      byte_at.push_back(static_cast<std::uint32_t>(i));
      lower_at.push_back(static_cast<std::uint32_t>(lowered.size()));
      const char32_t c = unicode::decode_next(text, i);
      word.push_back(unicode::is_word_char(c));
      unicode::append_lower(c, lowered);
    }
    // One entry past the last character, so that byte_at[k + 1] and lower_at[k + n] are valid up
    // to the end of the text. For "éİ", byte_at is 0, 2, 4 and lower_at is 0, 1, 3.
    byte_at.push_back(static_cast<std::uint32_t>(text.size()));
    lower_at.push_back(static_cast<std::uint32_t>(lowered.size()));
  }
  // Taken from `word`, the per-character array without an end entry.
  std::size_t size() const { return word.size(); }

  std::vector<std::uint32_t> byte_at;
  std::vector<std::uint32_t> lower_at;
  std::vector<bool> word;
  std::u32string lowered;
};

// Counts occurrences that do not overlap. The needle must not be empty: the search would find it
// at the same position for ever.
std::size_t count_occurrences(std::string_view haystack, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t pos = haystack.find(needle); pos != std::string_view::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

std::string replace_all(std::string_view text, std::string_view needle, std::string_view with) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos;
       pos = text.find(needle, from)) {
    out.append(text.substr(from, pos - from));
    out.append(with);
    // The search goes on in the source text and not in `out`, so a needle inside `with` is not
    // replaced again.
    from = pos + needle.size();
  }
  out.append(text.substr(from));
  return out;
}

// Smallest number of extra "_" after the sentinel base that makes it occur
// nowhere in `hay`: one more than the longest "_" run after any occurrence.
std::size_t extra_underscores_needed(std::string_view hay) {
  std::size_t needed = 0;
  // Moving on by one character also finds an occurrence that shares its first underscore with the
  // end of the one before.
  for (std::size_t pos = hay.find(kSentinelBase); pos != std::string_view::npos;
       pos = hay.find(kSentinelBase, pos + 1)) {
    std::size_t j = pos + kSentinelBase.size();
    while (j < hay.size() && hay[j] == '_') ++j;
    // The base followed by one more "_" gives 2, the bare base gives 1, and a text without the
    // base gives 0.
    needed = std::max(needed, j - pos - kSentinelBase.size() + 1);
  }
  return needed;
}

}  // namespace

std::vector<SpokenSnippetEntry> spoken_snippets_from_value(const nlohmann::json& value) {
  std::vector<SpokenSnippetEntry> entries;
  if (!value.is_array()) {
    if (!value.is_null()) {
      common::log_err("Cues", "\"spokenSnippets\" is not a list; no cues are used.");
    }
    return entries;
  }
  entries.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const nlohmann::json& element = value[i];
    // For an element that is not an object both iterators are end(); the test below checks
    // is_object() first, so neither is dereferenced then.
    const auto trigger = element.is_object() ? element.find("trigger") : element.end();
    const auto expansion = element.is_object() ? element.find("expansion") : element.end();
    if (!element.is_object() || trigger == element.end() || !trigger->is_string() ||
        expansion == element.end() || !expansion->is_string()) {
      // The number is the position in the stored list from 0, skipped elements included.
      common::log_err("Cues", "Skipped stored cue " + std::to_string(i) +
                                  ": it needs a text \"trigger\" and a text \"expansion\".");
      continue;
    }
    entries.push_back({trigger->get<std::string>(), expansion->get<std::string>()});
  }
  return entries;
}

std::vector<SpokenSnippetEntry> load_spoken_snippets(const SettingsReader& read) {
  // Calling an empty std::function would throw, so a missing reader counts as no cues.
  if (!read) return {};
  const std::optional<nlohmann::json> value = read(kSettingsKey);
  // A missing value becomes a JSON null, which gives an empty list without a log line.
  return spoken_snippets_from_value(value ? *value : nlohmann::json());
}

std::string expand(std::string_view text, const std::vector<SpokenSnippetEntry>& entries) {
  if (text.empty()) return {};

  std::vector<Candidate> candidates;
  std::unordered_set<std::u32string> claimed;
  for (const auto& entry : entries) {
    const std::string_view trigger = normalise_trigger(entry.trigger);
    const std::string_view expansion = unicode::trim(entry.expansion);
    // Tested before the trigger is claimed, so an entry with a blank expansion does not hide a
    // later one with the same trigger.
    if (trigger.empty() || expansion.empty()) continue;  // claims nothing
    const std::u32string chars = unicode::to_scalars(trigger);
    std::u32string lowered = unicode::to_lower(chars);
    // Compared after normalising and lower-casing, so "Hi!" and "hi" are the same trigger.
    if (!claimed.insert(lowered).second) continue;  // the first entry of a trigger wins
    candidates.push_back({std::move(lowered), expansion, chars.size()});
  }
  if (candidates.empty()) return std::string(text);
  // Longest first lets "my address line" win over "my address". Two candidates of equal length
  // cannot both match at one position, because their lowered triggers differ.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.length > b.length; });

  const ScannedText scanned(text);
  const std::size_t n = scanned.size();
  std::string out;
  out.reserve(text.size());
  std::size_t k = 0;
  while (k < n) {
    bool matched = false;
    // A match may start only at the beginning or after a character that is not part of a word, so
    // "cat" is not found in "bobcat".
    if (k == 0 || !scanned.word[k - 1]) {
      for (const Candidate& c : candidates) {
        if (k + c.length > n) continue;
        const std::size_t lo = scanned.lower_at[k];
        const std::size_t hi = scanned.lower_at[k + c.length];
        // The length test comes first because std::equal reads as many characters as the trigger
        // has; with equal lengths it stays inside `lowered`.
        if (hi - lo != c.lowered.size() ||
            !std::equal(c.lowered.begin(), c.lowered.end(), scanned.lowered.begin() + lo)) {
          continue;
        }
        // The word must end here too: "cat" matches in "cat." but not in "cats" or "cat's".
        // Shorter candidates still get their turn, so "new" can match in "new yorker" after "new
        // york" failed.
        if (k + c.length < n && scanned.word[k + c.length]) continue;
        // The expansion goes straight to the output and is not scanned, so a trigger inside it
        // stays as it is. A candidate has at least one character, so k moves on.
        out.append(c.expansion);
        k += c.length;
        matched = true;
        break;
      }
    }
    if (!matched) {
      // Copies the original bytes instead of encoding the decoded character, which would turn a
      // malformed byte into U+FFFD.
      out.append(text.substr(scanned.byte_at[k], scanned.byte_at[k + 1] - scanned.byte_at[k]));
      ++k;
    }
  }
  return out;
}

std::string expand_with_stored_snippets(const SettingsReader& read, std::string_view text) {
  if (unicode::is_blank(text)) return std::string(text);
  const auto cues = load_spoken_snippets(read);
  if (cues.empty()) return std::string(text);
  return expand(text, cues);
}

ProtectedSnippets protect(std::string_view text, const std::vector<SpokenSnippetEntry>& entries) {
  std::vector<const SpokenSnippetEntry*> selected;
  for (const auto& entry : entries) {
    if (!unicode::is_blank(entry.expansion)) selected.push_back(&entry);
  }

  // The sentinel must be absent from the text, so that each one counted later comes from a
  // placeholder, and from the expansions, so that restore() does not replace inside an expansion
  // it has just put in.
  std::size_t extra = extra_underscores_needed(text);
  for (const auto* entry : selected)
    extra = std::max(extra, extra_underscores_needed(entry->expansion));
  ProtectedSnippets result;
  result.sentinel = std::string(kSentinelBase) + std::string(extra, '_');

  std::vector<SpokenSnippetEntry> stand_ins;
  stand_ins.reserve(selected.size());
  for (std::size_t i = 0; i < selected.size(); ++i) {
    // The closing "__" keeps indexes apart: the placeholder ending in "1__" does not occur inside
    // the one ending in "12__".
    stand_ins.push_back({selected[i]->trigger, result.sentinel + std::to_string(i) + "__"});
  }
  result.protected_text = expand(text, stand_ins);
  for (std::size_t i = 0; i < selected.size(); ++i) {
    // A cue whose trigger did not match, or was claimed by an earlier cue, left no placeholder and
    // is not listed.
    if (result.protected_text.find(stand_ins[i].expansion) == std::string::npos) continue;
    result.placeholders.emplace_back(std::move(stand_ins[i].expansion),
                                     std::string(unicode::trim(selected[i]->expansion)));
  }
  return result;
}

std::optional<std::string> ProtectedSnippets::restore(std::string_view rewritten) const {
  // Catches a sentinel with an index that is not in the list, which the check per placeholder
  // would miss. That second check catches one placeholder swapped for another, where the total
  // stays the same.
  if (count_occurrences(protected_text, sentinel) != count_occurrences(rewritten, sentinel)) {
    return std::nullopt;
  }
  for (const auto& [placeholder, expansion] : placeholders) {
    if (count_occurrences(protected_text, placeholder) !=
        count_occurrences(rewritten, placeholder)) {
      return std::nullopt;
    }
  }
  std::string out(rewritten);
  for (const auto& [placeholder, expansion] : placeholders) {
    out = replace_all(out, placeholder, expansion);
  }
  return out;
}

}  // namespace text::spoken_snippets
