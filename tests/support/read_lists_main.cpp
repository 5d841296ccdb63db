// sorvane_read_lists: what the core's text readers make of a "settings.json",
// for browser tests that check a page's writes end to end.
//
//   $ sorvane_read_lists /path/to/settings.json "send it to my address"
//   {"snippets":[{"trigger":"my address","expansion":"…"}],"expanded":"send it to …",
//    "dictionary":[{"word":"Siobhan","spokenAs":"shiv awn"}],
//    "style":{"personal":"formal","work":"casual","email":"casual","other":"formal","autoCleanup":"light"},
//    "keyterms":["Ada","Lovelace","Siobhan"]}
//
// The readers are the ones the dictation road uses; the file is read once.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "dictation/elevenlabs.h"
#include "text/dictation_style.h"
#include "text/personal_dictionary.h"
#include "text/spoken_snippets.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sorvane_read_lists <settings.json> [text to expand]\n");
    return 2;
  }
  try {
    std::ifstream in(argv[1]);
    const nlohmann::json file = nlohmann::json::parse(in);
    const text::SettingsReader read = [&file](std::string_view key) -> std::optional<nlohmann::json> {
      const auto found = file.find(std::string(key));
      if (found == file.end()) return std::nullopt;
      return *found;
    };
    nlohmann::json out = {{"snippets", nlohmann::json::array()}};
    for (const auto& cue : text::spoken_snippets::load_spoken_snippets(read)) {
      out["snippets"].push_back({{"trigger", cue.trigger}, {"expansion", cue.expansion}});
    }
    out["expanded"] = text::spoken_snippets::expand_with_stored_snippets(read, argc > 2 ? argv[2] : "");
    out["dictionary"] = text::dictation_style::dictionary_cleanup_form(text::dictation_style::load_personal_dictionary(read));
    namespace style = text::dictation_style;
    const auto prefs = style::load_preferences(read);
    out["style"] = {{"personal", style::wire_name(prefs.personal)}, {"work", style::wire_name(prefs.work)},
                    {"email", style::wire_name(prefs.email)},       {"other", style::wire_name(prefs.other)},
                    {"autoCleanup", style::wire_name(prefs.level)}};
    // As the dictation of the account that owns the stored details hears them.
    const auto owner = read("accountUserProfileOwnerUserId");
    const std::optional<std::string> user =
        owner && owner->is_string() ? std::optional<std::string>(owner->get<std::string>()) : std::nullopt;
    out["keyterms"] = dictation::elevenlabs::load_elevenlabs_keyterms(
        read, user ? std::optional<std::string_view>(*user) : std::nullopt);
    std::cout << out.dump() << std::endl;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sorvane_read_lists: %s\n", e.what());
    return 1;
  }
  return 0;
}
