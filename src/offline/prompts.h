// The requests the text worker gets for a dictation's cleanup and for an
// edit (editing a selection, translating a text, the on-device Assistant).
//
//   auto messages = offline::cleanup_messages(transcript, references);   // the template, filled
//   auto body = offline::cleanup_body(*messages);
//   auto edit = offline::edit_request(selection, "Make it shorter.", references, std::nullopt);
//   auto translation = offline::edit_request(text, TRANSLATE_INSTRUCTION, references, "pt");
//
// The cleanup prompt is a compiled-in template of two messages (system and
// user) parsed at every use; only the user message's two places are filled.
// An edit asks for JSON {"text": ...} by schema, and its messages stay within
// 6,000 bytes of compact JSON (the local servers run with 8,192 tokens of
// context): dictionary entries of the reference data are dropped from the
// end until they fit, and a text that does not fit without any is refused.
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace offline {

inline constexpr std::string_view REFERENCE_PLACE = "__SORVANE_REFERENCE_JSON__";
inline constexpr std::string_view TRANSCRIPT_PLACE = "__SORVANE_TRANSCRIPT__";
inline constexpr size_t EDIT_MESSAGES_BYTES = 6000;
inline constexpr std::string_view TRANSLATE_INSTRUCTION = "Translate the supplied text.";

inline constexpr std::string_view SELECT_TEXT_FIRST_TEXT =
    "Select text first, then hold the command shortcut to edit, format, or translate it. General questions need "
    "online mode.";
inline constexpr std::string_view NO_INSTRUCTION_TEXT = "No editing instruction was recognized.";
inline constexpr std::string_view CHOOSE_LANGUAGE_TEXT = "Choose a translation language in Settings first.";
inline constexpr std::string_view TOO_LONG_FOR_EDIT_TEXT =
    "This text is too long for Zoviririz. Select less text or dictate a shorter passage. Nothing was changed.";

// The template's JSON text.
std::string_view cleanup_template();

// The template's messages with the reference data (compact JSON) and the
// transcript (as it is, even when it holds a place's name) put in place.
// Errors: the parser's text, "Invalid cleanup template", "Invalid
// personalization template", "Invalid transcript template" (defects of the
// build).
common::Result<nlohmann::json> cleanup_messages(std::string_view transcript, const nlohmann::json& references);
// The cleanup request: the messages at temperature 0, up to 2,048 tokens.
nlohmann::json cleanup_body(const nlohmann::json& messages);

// The system prompt of an edit, and of a translation into the language named.
std::string_view edit_system_prompt();
std::string translation_system_prompt(std::string_view language_name);

// An edit request's body: the system prompt (the translation one when
// `target_language` is given: one of the sixteen codes, exactly) and the user
// message {"instruction", "localReference", "selection"} as compact JSON,
// up to 1,536 tokens, answered as {"text": string} by schema. Errors:
// SELECT_TEXT_FIRST_TEXT, NO_INSTRUCTION_TEXT, CHOOSE_LANGUAGE_TEXT,
// TOO_LONG_FOR_EDIT_TEXT.
common::Result<nlohmann::json> edit_request(std::string_view selection, std::string_view instruction,
                                            const nlohmann::json& references,
                                            std::optional<std::string_view> target_language);

}  // namespace offline
