// The realtime speech service's wire rules and the helpers around them: the
// connection address with its key terms, the audio conversion to 16 kHz mono,
// the outgoing audio frames, the incoming messages, duplicate detection and
// how committed segments become one text.
//
//   auto url = elevenlabs::build_elevenlabs_url(base, token, 16000, "en", terms, false);
//   auto mono = elevenlabs::normalize_audio_chunk(chunk, 48000, 2, 16000);
//   std::string frame = elevenlabs::input_audio_chunk(mono, /*commit=*/false);
//   auto reply = elevenlabs::parse_response(text);       // nothing: not a message
//
// The session that speaks this protocol is dictation/realtime_session.h.
// Pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/encoding.h"
#include "engine/audio.h"
#include "text/settings_source.h"

namespace dictation::elevenlabs {

inline constexpr std::string_view MODEL_ID = "scribe_v3_live";
inline constexpr uint32_t SEND_RATE = 16000;
inline constexpr std::string_view REALTIME_PATH = "/v1/speech-to-text/realtime";
// The service's address; tests point the session at a loopback one instead.
inline constexpr std::string_view DEFAULT_BASE_URL = "wss://api.elevenlabs.io";

// `base` (scheme and host, no path) + the realtime path + the pairs in order,
// keys and values form-urlencoded: the address every caller of the service
// builds its own query for.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;
std::string realtime_address(std::string_view base, const QueryPairs& pairs);

// `base` (scheme and host, no path) + the realtime path + the query: model_id,
// audio_format, token, commit_strategy, no_verbatim, language_code (left out
// for an automatic language), one keyterms pair per term; every value
// form-urlencoded.
std::string build_elevenlabs_url(std::string_view base, std::string_view token, uint32_t sample_rate,
                                 std::string_view language, const std::vector<std::string>& keyterms,
                                 bool no_verbatim);

// The address with its query cut off: what may appear in a log line.
std::string without_query(std::string_view text);

// Key terms from the candidates in order (first name, last name, then the
// dictionary's words): trimmed, blank ones and those over 20 characters
// skipped, the first spelling of each word ignoring case kept, at most 50.
std::vector<std::string> select_keyterms(const std::vector<std::string>& candidates);

// Read from the settings: the user's names (the "userProfile" of
// text/user_profile.h, only while it belongs to `signed_in`) and the
// personal dictionary's words, through select_keyterms.
std::vector<std::string> load_elevenlabs_keyterms(const text::SettingsReader& read,
                                                  std::optional<std::string_view> signed_in);
// "elevenLabsNoVerbatim" when it is a boolean, else false.
bool load_elevenlabs_no_verbatim(const text::SettingsReader& read);
// "language" when it is a string, else "en".
std::string load_language(const text::SettingsReader& read);

// The finalize timeout for a stored "asrFinalizeTimeoutMs": a non-negative
// integer snaps to the nearest of 0, 250, 500, 1000, 2000, 3000, 5000 and
// 8000 ms (a tie to the smaller); anything else, or nothing, gives 3000.
std::chrono::milliseconds snap_finalize_timeout(const std::optional<nlohmann::json>& stored);
std::chrono::milliseconds load_asr_finalize_timeout_ms(const text::SettingsReader& read);

// The conversion of interleaved 16-bit audio to mono at a rate (engine/audio.h).
using engine::normalize_audio_chunk;

// {"message_type":"input_audio_chunk","audio_base_64":…,"commit":…,"sample_rate":16000},
// the samples as little-endian bytes in standard base64; "previous_text" last
// when given (the context a new connection carries over from the last one).
std::string input_audio_chunk(std::span<const int16_t> mono, bool commit,
                              std::optional<std::string_view> previous_text = std::nullopt);
// Standard base64 (common/encoding.h).
using common::base64_encode;

// One incoming message. Frames that are not an object with a string
// "message_type" (or that repeat one of the four named members) are nothing.
struct Response {
  std::string message_type;
  std::optional<std::string> text;
  std::optional<std::string> error;
  std::optional<std::string> session_id;
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();  // every other member
};
std::optional<Response> parse_response(std::string_view frame);

// Words split at white space, joined by single spaces, lower-cased.
std::string transcript_fingerprint(std::string_view text);

// Committed segments joined into the delivered text: each trimmed, blank ones
// skipped, one space between them unless the next starts with ! ) , . : ; ? ] }.
std::string assemble_segments(const std::vector<std::string>& segments);

// The text between double quotes with quotes, backslashes and control
// characters escaped, as log lines show user text.
std::string quoted(std::string_view text);

}  // namespace dictation::elevenlabs
