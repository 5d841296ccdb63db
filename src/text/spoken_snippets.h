// Cues: spoken trigger phrases replaced by the user's stored texts.
//
//   auto cues = text::spoken_snippets::load_spoken_snippets(read_setting);
//   std::string out = text::spoken_snippets::expand("send it to my address.", cues);
//
//   // Around a rewriting step that must not touch the stored texts:
//   auto p = text::spoken_snippets::protect(text, cues);
//   std::string rewritten = rewrite(p.protected_text);     // keeps the placeholders
//   std::optional<std::string> done = p.restore(rewritten); // nothing: reject the rewrite
//
// A trigger matches as whole words (letters, digits, "'", "_" and "’" are word
// characters), in any letter case, longest trigger first, never overlapping;
// trailing ".,!?:;" and white space of a stored trigger are ignored. The
// expansion goes in exactly as stored (trimmed). Pure functions apart from the
// settings read; any thread. Invalid UTF-8 in a text is kept byte for byte.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/settings_source.h"

namespace text::spoken_snippets {

struct SpokenSnippetEntry {
  std::string trigger;    // as stored, not yet trimmed
  std::string expansion;  // as stored, not yet trimmed
};

// The settings key the Cues page writes.
inline constexpr std::string_view kSettingsKey = "spokenSnippets";

// The cues of a stored "spokenSnippets" value, in stored order. Null (the key
// missing) or a value that is not an array gives none. An element that is not
// an object with a string "trigger" and a string "expansion" is skipped with a
// "[Cues]" line on standard error; the other elements still count.
std::vector<SpokenSnippetEntry> spoken_snippets_from_value(const nlohmann::json& value);
std::vector<SpokenSnippetEntry> load_spoken_snippets(const SettingsReader& read);

std::string expand(std::string_view text, const std::vector<SpokenSnippetEntry>& entries);

// A blank text comes back unchanged without reading the settings; otherwise
// the stored cues are expanded into the (untrimmed) text.
std::string expand_with_stored_snippets(const SettingsReader& read, std::string_view text);

struct ProtectedSnippets {
  std::string protected_text;
  // "__SORVANE_SNIPPET_" plus as many "_" as needed to occur neither in the
  // input nor in any stored expansion.
  std::string sentinel;
  // (placeholder, trimmed expansion) for every cue whose placeholder occurs in
  // protected_text, in cue order. A placeholder is the sentinel, the cue's
  // index among cues with a non-blank expansion, and "__".
  std::vector<std::pair<std::string, std::string>> placeholders;

  // The rewritten text with every placeholder replaced by its expansion, or
  // nothing when the rewrite changed how often the sentinel or any one
  // placeholder occurs (a placeholder lost, added, split or edited). Moving
  // placeholders, or changing the text between them, is fine.
  std::optional<std::string> restore(std::string_view rewritten) const;
};

ProtectedSnippets protect(std::string_view text, const std::vector<SpokenSnippetEntry>& entries);

}  // namespace text::spoken_snippets
