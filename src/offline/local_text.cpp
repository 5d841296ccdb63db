/*
 * Builds requests for the text model from the user's words and checks each reply before its text
 * is used. Cleanup and translation swap the user's cues for placeholders, apply the exact
 * corrections, ask the model, then put the expansions back, which fails if the reply damaged a
 * placeholder. At that point cleanup falls back to the recognised words with a notice, while
 * translation returns an error. The Assistant expands cues in the instruction beforehand, so its
 * reply needs no restoring.
 */
#include "offline/local_text.h"

#include "offline/codes.h"
#include "offline/engine.h"
#include "offline/personalization.h"
#include "offline/prompts.h"
#include "offline/transport.h"
#include "text/unicode.h"

namespace offline {
namespace {

using nlohmann::json;
namespace snippets = text::spoken_snippets;

Personalization load_personalization(const Surroundings& s) {
  // Kept in a local because the view passed to load points into it; nobody signed in gives
  // nullopt.
  const auto user = s.signed_in_user();
  return Personalization::load(s.read_setting, user ? std::optional<std::string_view>(*user) : std::nullopt);
}

// The reference data with the protection's placeholders, in the order it made them.
json references_with_placeholders(const Personalization& p, const snippets::ProtectedSnippets& protection) {
  // Without any cue in the text the key is still present, holding an empty array.
  json references = p.references();
  json placeholders = json::array();
  for (const auto& [placeholder, expansion] : protection.placeholders) placeholders.push_back(placeholder);
  references["snippetPlaceholders"] = std::move(placeholders);
  return references;
}

// Accepts null, so callers can pass a missing text straight in. A "<think>" anywhere rejects the
// whole reply; it is not cut out.
bool usable(const std::string* text) {
  return text && !text::unicode::is_blank(*text) && text->find("<think>") == std::string::npos;
}

}  // namespace

Personalization load_personalization(const EngineState& state) { return load_personalization(state.surroundings()); }

common::Result<std::string> cleanup(EngineState& state, std::string_view transcript, const json& references) {
  // Counted from here until this call returns, whatever the outcome.
  auto endpoint = state.endpoint(1, CHAT_COMPLETIONS_PATH);
  if (!endpoint) return endpoint.error();
  auto messages = cleanup_messages(transcript, references);
  if (!messages) return messages.error();
  auto reply =
      inference_response(endpoint->url(), endpoint->key(), cleanup_body(*messages), state.options().limits.audio);
  if (!reply) return reply.error();
  // Tested before the content, so that a reply cut off midway is not pasted as if it were
  // complete.
  if (!finished(*reply)) return common::Error(codes::CLEANUP_NOT_FINISHED, std::string(CLEANUP_NOT_FINISHED_TEXT));
  const std::string* content = content_of(*reply);
  if (!usable(content)) return common::Error(codes::CLEANUP_INVALID, std::string(CLEANUP_INVALID_TEXT));
  return std::string(text::unicode::trim(*content));
}

std::string cleanup_text(EngineState& state, const std::string& text, uint64_t session_id) {
  // Only a known pipeline returns here. If none can be had, the code goes on to try the cleanup,
  // and a failure there brings the notice.
  if (auto pipeline = state.active_pipeline();
      pipeline && !pipeline->cleanup && pipeline->kind != PipelineKind::Direct) {
    return text;  // a pack without a text model leaves the words as recognised
  }
  const Surroundings surroundings = state.surroundings();
  const Personalization p = load_personalization(surroundings);
  // Protecting comes before correcting, so the dictionary cannot alter a cue before it is
  // recognised.
  const auto protection = snippets::protect(text, p.cues);
  const std::string corrected = p.correct_exact_aliases(protection.protected_text);

  // The test for 0 keeps a dictation without a session from matching a stored 0. The exact
  // corrections still apply, but no second model call is made.
  if (session_id != 0 && session_id == state.direct_cleaned_session.load()) {
    return protection.restore(corrected).value_or(text);
  }

  auto cleaned = cleanup(state, corrected, references_with_placeholders(p, protection));
  common::Error failure;
  if (cleaned) {
    // The model may have respelled a name, so the corrections run again, before restoring, so that
    // they leave the expansions alone.
    if (auto restored = protection.restore(p.correct_exact_aliases(*cleaned))) return *restored;
    failure = common::Error(codes::PLACEHOLDER_CHANGED, std::string(PLACEHOLDER_CHANGED_TEXT));
  } else {
    failure = cleaned.error();
  }
  surroundings.notice(failure.message + std::string(CLEANUP_NOTICE_SUFFIX));
  if (auto kept = protection.restore(corrected)) return *kept;
  // Last resort if even the corrected text cannot be restored: start again from the recognised
  // words and only expand the cues.
  return snippets::expand(text, p.cues);
}

common::Result<std::string> edit_sync(EngineState& state, const json& body) {
  auto endpoint = state.endpoint(1, CHAT_COMPLETIONS_PATH);
  if (!endpoint) return endpoint.error();
  auto reply = plain_response(endpoint->url(), endpoint->key(), body, state.options().limits.edit.wait);
  if (!reply) return reply.error();
  if (!finished(*reply)) return common::Error(codes::EDIT_NOT_FINISHED, std::string(EDIT_NOT_FINISHED_TEXT));
  const std::string* content = content_of(*reply);
  // Missing content is parsed as an empty string, which is not JSON and so gives EDIT_INVALID.
  // Valid JSON without a usable "text", such as [1] or {"text": " "}, gives EDIT_EMPTY instead.
  const json parsed = json::parse(content ? *content : std::string(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return common::Error(codes::EDIT_INVALID, std::string(EDIT_NOT_JSON_TEXT));
  const std::string* edited = nullptr;
  if (parsed.is_object()) {
    auto it = parsed.find("text");
    // Points into parsed, which must live until the trimmed copy is returned.
    if (it != parsed.end() && it->is_string()) edited = &it->get_ref<const std::string&>();
  }
  if (!usable(edited)) return common::Error(codes::EDIT_EMPTY, std::string(EDIT_EMPTY_TEXT));
  return std::string(text::unicode::trim(*edited));
}

common::Result<std::string> translate_text(EngineState& state, const std::string& text,
                                           std::string_view target_language) {
  const Personalization p = load_personalization(state.surroundings());
  const auto protection = snippets::protect(text, p.cues);
  const std::string corrected = p.correct_exact_aliases(protection.protected_text);
  auto body = edit_request(corrected, TRANSLATE_INSTRUCTION, references_with_placeholders(p, protection),
                           target_language);
  if (!body) return body.error();
  auto translated = edit_sync(state, *body);
  if (!translated) return translated.error();
  // There is no fallback to the original words, as pasting them would pass off untranslated text
  // as a translation.
  if (auto restored = protection.restore(*translated)) return *restored;
  return common::Error(codes::TRANSLATION_SNIPPET_CHANGED, std::string(TRANSLATION_SNIPPET_TEXT));
}

common::Result<std::string> command_text(EngineState& state, std::string_view selection,
                                         std::string_view instruction) {
  const Personalization p = load_personalization(state.surroundings());
  // Corrected first and expanded second, so the dictionary does not touch the expansions. The
  // selection itself goes to the model as it is.
  const std::string spoken = snippets::expand(p.correct_exact_aliases(instruction), p.cues);
  auto body = edit_request(selection, spoken, p.references(), std::nullopt);
  if (!body) return body.error();
  return edit_sync(state, *body);
}

}  // namespace offline
