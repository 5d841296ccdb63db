// The on-device engine's text work on the text worker: a dictation's
// cleanup, an edit of a selection, a translation and the Assistant. The
// user's cues are kept away from the model behind placeholders and put back
// afterwards; the personal dictionary's exact spellings are applied before
// and after.
//
//   std::string paste = offline::cleanup_text(state, text, session_id);      // never fails
//   auto translated = offline::translate_text(state, text, "pt");           // or the sentence to show
//   auto edited = offline::command_text(state, selection, "Make it a list.");
//
// Cleanup never fails toward the user: when the model cannot clean, it
// shows a notice (the failure's sentence + CLEANUP_NOTICE_SUFFIX, through
// the state's Surroundings) and gives the recognised text with the exact
// dictionary corrections and the cues expanded. Edits and translations fail
// with a sentence that ends in what was not done, and paste nothing.
//
// Each call loads the personalization once, counts in the engine's requests
// in flight while it holds its worker, and blocks its thread for up to the
// transport's limit (offline/transport.h: the finish thread or a
// blocking-pool task, never the main thread or a runtime worker).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace offline {

class EngineState;
struct Personalization;

inline constexpr std::string_view CLEANUP_INVALID_TEXT = "Local cleanup returned an invalid result.";
inline constexpr std::string_view CLEANUP_NOT_FINISHED_TEXT =
    "Local dictation did not finish. Your original words were kept.";
inline constexpr std::string_view PLACEHOLDER_CHANGED_TEXT = "Cleanup changed a snippet placeholder.";
inline constexpr std::string_view CLEANUP_NOTICE_SUFFIX =
    " Keeping the transcript with exact dictionary matches and snippets; nothing was sent online.";
inline constexpr std::string_view EDIT_NOT_FINISHED_TEXT =
    "The local edit did not finish. Try less text. Nothing was changed.";
inline constexpr std::string_view EDIT_NOT_JSON_TEXT = "The local model returned an invalid edit. Nothing was changed.";
inline constexpr std::string_view EDIT_EMPTY_TEXT =
    "The local model returned an empty or invalid edit. Nothing was changed.";
inline constexpr std::string_view TRANSLATION_SNIPPET_TEXT =
    "Translation changed a saved snippet. Nothing was pasted; please try again.";

// The user's personalization as the state's surroundings give it (the
// settings, and the details only for the signed-in user).
Personalization load_personalization(const EngineState& state);

// One cleanup request for `transcript` with the reference data: the cleaned
// text (trimmed), or the worker's, the template's or the transport's
// failure, CLEANUP_INVALID_TEXT or CLEANUP_NOT_FINISHED_TEXT.
common::Result<std::string> cleanup(EngineState& state, std::string_view transcript, const nlohmann::json& references);

// The text to paste for a plain on-device dictation of `session_id` (0: none).
// Packs without a text model give `text` as it is; a session a direct-kind
// model already cleaned only gets the exact corrections and its cues.
std::string cleanup_text(EngineState& state, const std::string& text, uint64_t session_id);

// One edit request (offline/prompts.h) on the text worker: the edited text,
// or the client's own failure text, EDIT_NOT_FINISHED_TEXT,
// EDIT_NOT_JSON_TEXT or EDIT_EMPTY_TEXT.
common::Result<std::string> edit_sync(EngineState& state, const nlohmann::json& body);

// `text` translated into the language of `target_language` (one of the
// sixteen codes), its cues kept; TRANSLATION_SNIPPET_TEXT when the model
// broke one.
common::Result<std::string> translate_text(EngineState& state, const std::string& text,
                                           std::string_view target_language);

// The on-device Assistant: `instruction` (exact corrections and cues
// applied) carried out on `selection`; the edited text to paste.
common::Result<std::string> command_text(EngineState& state, std::string_view selection, std::string_view instruction);

}  // namespace offline
