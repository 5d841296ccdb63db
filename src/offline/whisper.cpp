/*
 * Turns a WAV recording into text with a loaded speech model. load_whisper joins the api and a
 * model context; whisper_transcribe decodes the audio, scales it to floats, adds hints from the
 * speech context and runs the model. The marks bring optional callbacks and a time limit, asked
 * during the run and again after it, so a result that comes too late is dropped.
 */
#include "offline/whisper.h"

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "engine/audio.h"
#include "offline/codes.h"
#include "platform/time_limit.h"
#include "text/unicode.h"

namespace offline {
namespace {

using nlohmann::json;

common::Error cancelled() { return common::Error(codes::CANCELLED, "Cancelled"); }

std::string without_nul(std::string text) {
  std::erase(text, '\0');
  return text;
}

// The language and the initial prompt a speech context asks for.
WhisperApi::Params hints(WhisperApi& api, std::string_view speech_context) {
  WhisperApi::Params params;
  // With exceptions off, malformed JSON gives a discarded value, which is no object, so bad
  // context means default parameters and not an error.
  const json context = json::parse(speech_context, nullptr, /*allow_exceptions=*/false);
  if (!context.is_object()) return params;
  if (auto hint = context.find("languageHint"); hint != context.end() && hint->is_string()) {
    const std::string& language = hint->get_ref<const std::string&>();
    if (!language.empty() && language != "auto" && language.find('\0') == std::string::npos &&
        api.knows_language(language)) {
      params.language = language;
    }
  }
  if (auto phrases = context.find("spellingsAndPhrases"); phrases != context.end() && phrases->is_array()) {
    std::string prompt;
    for (const auto& phrase : *phrases) {
      if (!phrase.is_string()) continue;
      // The separator depends on the prompt so far, so skipped items leave no stray comma: ["Foo",
      // 3, "Bar"] gives "Foo, Bar".
      if (!prompt.empty()) prompt += ", ";
      prompt += phrase.get_ref<const std::string&>();
    }
    prompt = without_nul(std::move(prompt));
    if (!prompt.empty()) params.initial_prompt = std::move(prompt);
  }
  return params;
}

}  // namespace

common::Result<std::shared_ptr<WhisperModel>> load_whisper(std::shared_ptr<WhisperApi> api,
                                                          const std::filesystem::path& model) {
  if (!api) return common::Error(codes::WHISPER_UNAVAILABLE, std::string(WHISPER_UNAVAILABLE_TEXT));
  // Loaded before `api` is moved into the model below.
  auto context = api->load(model);
  if (!context) return context.error();
  return std::make_shared<WhisperModel>(std::move(api), std::move(*context));
}

common::Result<std::string> whisper_transcribe(WhisperModel& model, std::string_view wav,
                                               std::string_view speech_context, const WhisperMarks& marks) {
  const auto superseded = [&] { return marks.superseded && marks.superseded(); };
  const auto aborted = [&] { return marks.aborted && marks.aborted(); };
  const auto now = [&] { return marks.now ? marks.now() : platform::steady_now(nullptr); };
  if (superseded()) return cancelled();

  auto audio = engine::read_wav(wav);
  if (!audio) return audio.error();
  if (!audio->pcm16) return common::Error(codes::WHISPER_FORMAT, std::string(WHISPER_PCM_TEXT));
  const auto mono = engine::normalize_audio_chunk(audio->samples, audio->sample_rate, audio->channels, WHISPER_RATE);
  // Also true for a recording without samples, so that returns empty text without running the
  // model. Widening to int keeps the absolute value of -32768 in range.
  const bool silent = std::all_of(mono.begin(), mono.end(), [](int16_t s) { return std::abs(int{s}) <= WHISPER_SILENCE; });
  if (silent) return std::string();
  std::vector<float> samples(mono.size());
  // Maps -32768 to -1.0 and 16384 to 0.5.
  std::transform(mono.begin(), mono.end(), samples.begin(), [](int16_t s) { return static_cast<float>(s) / 32768.0f; });

  WhisperApi::Params params = hints(model.api(), speech_context);
  // Started after decoding, so the limit covers the model's run alone. A limit of zero means none.
  const auto started = now();
  const auto overran = [&, started] { return marks.limit.count() > 0 && now() - started > marks.limit; };
  // Captures locals by reference, so it must not be called after this function returns.
  params.abort = [&] { return superseded() || aborted() || overran(); };

  auto segments = model.api().full(model.context(), samples, params);
  if (!segments) {
    return common::Error(codes::WHISPER_FAILED, std::string(WHISPER_FAILED_PREFIX) + segments.error().message);
  }
  if (superseded()) return cancelled();
  // Read once, so that both tests below see the same answer.
  const bool stopped = aborted();
  if (stopped || overran()) {
    if (marks.dictation) return common::Error(codes::WHISPER_ABORTED, std::string(WHISPER_DICTATION_ABORTED_TEXT));
    if (stopped) return cancelled();
    return common::Error(codes::WHISPER_TIMED_OUT, std::string(WHISPER_TIMED_OUT_TEXT));
  }
  std::string text;
  for (const auto& segment : *segments) text += segment;
  // Decoded only after joining, since a character's bytes may be split between two segments.
  text = text::unicode::to_utf8(text::unicode::to_scalars(text));  // malformed bytes become U+FFFD
  return std::string(text::unicode::trim(text));
}

}  // namespace offline
