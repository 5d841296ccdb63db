/*
 * Builds the address and audio frames sent to the realtime speech service, reads the messages that
 * come back and joins committed segments into one text. The settings loaders feed the address:
 * names and dictionary words pass through select_keyterms, and build_elevenlabs_url puts them,
 * with the language and the verbatim flag, into query pairs that realtime_address encodes and
 * joins. Nothing is kept between calls, so the functions need no order among themselves. A stored
 * flag, language or timeout of the wrong type falls back to a default.
 */
#include "dictation/elevenlabs.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <set>

#include "common/strict_json.h"
#include "text/dictation_style.h"
#include "text/personal_dictionary.h"
#include "text/unicode.h"
#include "text/user_profile.h"

namespace dictation::elevenlabs {
namespace {

constexpr size_t MAX_KEYTERM_CHARS = 20;
constexpr size_t MAX_KEYTERMS = 50;
constexpr std::chrono::milliseconds DEFAULT_FINALIZE{3000};

// Works byte by byte, so a character outside ASCII becomes one escape per UTF-8 byte: "a b&é"
// gives "a+b%26%C3%A9". The loop variable must stay unsigned: a negative char would break both
// isalnum and the HEX index c >> 4.
std::string form_encode(std::string_view value) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
  return out;
}

std::string trimmed(std::string_view s) { return std::string(text::unicode::trim(s)); }

}  // namespace

std::string realtime_address(std::string_view base, const QueryPairs& pairs) {
  // REALTIME_PATH begins with a slash, so slashes at the end of the base are dropped first;
  // otherwise the join would hold two in a row.
  std::string url(base);
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += REALTIME_PATH;
  bool first = true;
  for (const auto& [key, value] : pairs) {
    url += first ? '?' : '&';
    first = false;
    url += form_encode(key);
    url += '=';
    url += form_encode(value);
  }
  return url;
}

std::string build_elevenlabs_url(std::string_view base, std::string_view token, uint32_t sample_rate,
                                 std::string_view language, const std::vector<std::string>& keyterms,
                                 bool no_verbatim) {
  QueryPairs pairs = {{"model_id", std::string(MODEL_ID)},
                      {"audio_format", "pcm_" + std::to_string(sample_rate)},
                      {"token", std::string(token)},
                      {"commit_strategy", "manual"},
                      {"no_verbatim", no_verbatim ? "true" : "false"}};
  if (!text::dictation_style::is_auto_detect_language(language)) pairs.emplace_back("language_code", trimmed(language));
  // Each term gets its own pair under the same key, which a map could not hold. No limit is
  // applied here: the caps on length and count hold only for terms that went through
  // select_keyterms.
  for (const auto& term : keyterms) pairs.emplace_back("keyterms", term);
  return realtime_address(base, pairs);
}

std::string without_query(std::string_view text) {
  // Every address in the text loses its query: "…realtime?model_id=…&token=…" up
  // to the next white space or quote.
  std::string out;
  // The first pass drops everything from a "?" up to a blank or quote, which stays in the text. It
  // does not check that an address comes before the "?", so "why?now ok" becomes "why ok".
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '?') {
      size_t end = i;
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '"' &&
             text[end] != '\'')
        ++end;
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  // A token may also appear without its address ("token=…").
  for (size_t at = out.find("token="); at != std::string::npos; at = out.find("token=", at + 6)) {
    // Only the value after the six characters of "token=" is replaced, up to a blank or "&":
    // "token=abc&x=1" becomes "token=…&x=1". The next search starts behind this match, so the loop
    // moves forward even when the value is empty.
    size_t end = at + 6;
    while (end < out.size() && !std::isspace(static_cast<unsigned char>(out[end])) && out[end] != '&') ++end;
    out.replace(at + 6, end - (at + 6), "…");
  }
  return out;
}

std::vector<std::string> select_keyterms(const std::vector<std::string>& candidates) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& candidate : candidates) {
    // The cap counts accepted terms, not candidates: skipped ones use up no place, and earlier
    // candidates win when there are too many.
    if (out.size() >= MAX_KEYTERMS) break;
    std::string term = trimmed(candidate);
    if (term.empty() || text::unicode::scalar_count(term) > MAX_KEYTERM_CHARS) continue;
    // The lower-cased form serves only as the key for duplicates; the term keeps its own spelling.
    // "Anna" followed by "anna" leaves "Anna".
    if (!seen.insert(text::unicode::to_lower(std::string_view(term))).second) continue;
    out.push_back(std::move(term));
  }
  return out;
}

std::vector<std::string> load_elevenlabs_keyterms(const text::SettingsReader& read,
                                                  std::optional<std::string_view> signed_in) {
  const auto profile = text::user_profile::read_owned(read, signed_in);
  // The names come before the dictionary words so that a long dictionary cannot push them out at
  // the cap.
  std::vector<std::string> candidates = {profile.first_name, profile.last_name};
  for (const auto& entry : text::dictation_style::load_personal_dictionary(read)) candidates.push_back(entry.word);
  return select_keyterms(candidates);
}

bool load_elevenlabs_no_verbatim(const text::SettingsReader& read) {
  auto v = read("elevenLabsNoVerbatim");
  // The type test must come before get<bool>(), which throws on a value of another type.
  return v && v->is_boolean() && v->get<bool>();
}

std::string load_language(const text::SettingsReader& read) {
  auto v = read("language");
  return v && v->is_string() ? v->get<std::string>() : std::string("en");
}

std::chrono::milliseconds snap_finalize_timeout(const std::optional<nlohmann::json>& stored) {
  static constexpr std::array<uint64_t, 8> CHOICES = {0, 250, 500, 1000, 2000, 3000, 5000, 8000};
  // A number stored with a fraction part, such as 1000.0, is not an integer to the JSON library
  // and gives the default as well.
  if (!stored || !stored->is_number_integer()) return DEFAULT_FINALIZE;
  uint64_t value = 0;
  if (stored->is_number_unsigned()) {
    value = stored->get<uint64_t>();
  } else {
    const int64_t signed_value = stored->get<int64_t>();
    if (signed_value < 0) return DEFAULT_FINALIZE;
    value = static_cast<uint64_t>(signed_value);
  }
  uint64_t best = CHOICES[0];
  uint64_t best_distance = UINT64_MAX;
  for (uint64_t choice : CHOICES) {
    const uint64_t distance = value > choice ? value - choice : choice - value;
    // The strict comparison settles a tie for the earlier, smaller choice: 1500 is 500 away from
    // both 1000 and 2000 and gives 1000. This relies on CHOICES being in ascending order. Values
    // above the range end at the last choice, so 20000 gives 8000.
    if (distance < best_distance) {
      best = choice;
      best_distance = distance;
    }
  }
  return std::chrono::milliseconds(best);
}

std::chrono::milliseconds load_asr_finalize_timeout_ms(const text::SettingsReader& read) {
  return snap_finalize_timeout(read("asrFinalizeTimeoutMs"));
}


std::string input_audio_chunk(std::span<const int16_t> mono, bool commit,
                              std::optional<std::string_view> previous_text) {
  std::string bytes;
  bytes.reserve(mono.size() * 2);
  // The bytes are split by hand, low byte first, so the result does not depend on the machine's
  // byte order: -2 is 0xFFFE and goes out as FE FF. The samples must already be at SEND_RATE,
  // since that rate is written into the frame whatever was passed in.
  for (int16_t s : mono) {
    const auto u = static_cast<uint16_t>(s);
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  nlohmann::ordered_json frame;
  frame["message_type"] = "input_audio_chunk";
  frame["audio_base_64"] = base64_encode(bytes);
  frame["commit"] = commit;
  frame["sample_rate"] = SEND_RATE;
  if (previous_text) frame["previous_text"] = std::string(*previous_text);
  // With the replace handler, invalid UTF-8 in previous_text turns into replacement characters;
  // the default handler would throw.
  return frame.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<Response> parse_response(std::string_view frame) {
  auto parsed = common::strict_json::parse(frame);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& object = *parsed;
  auto type = object.find("message_type");
  if (type == object.end() || !type->is_string()) return std::nullopt;
  Response out;
  out.message_type = type->get<std::string>();
  for (const auto& [key, value] : object.items()) {
    if (key == "message_type") continue;
    std::optional<std::string>* field = key == "text"         ? &out.text
                                        : key == "error"      ? &out.error
                                        : key == "session_id" ? &out.session_id
                                                              : nullptr;
    // Unknown members are kept in extra whatever their type, while the three optional ones are
    // strict: null counts as absent, and any other non-string rejects the whole frame.
    // {"message_type":"x","text":5} therefore gives nothing.
    if (field == nullptr) {
      out.extra[key] = value;
    } else if (value.is_string()) {
      *field = value.get<std::string>();
    } else if (!value.is_null()) {
      return std::nullopt;
    }
  }
  return out;
}

std::string transcript_fingerprint(std::string_view text) {
  const std::u32string chars = text::unicode::to_scalars(text);
  std::u32string joined;
  bool in_word = false;
  for (char32_t c : chars) {
    if (text::unicode::is_white_space(c)) {
      in_word = false;
      continue;
    }
    // The space is written when the next word starts, not when one ends, so white space at either
    // end leaves no trace: "  Hello   World " becomes "hello world".
    if (!in_word && !joined.empty()) joined += U' ';
    in_word = true;
    joined += c;
  }
  return text::unicode::to_utf8(text::unicode::to_lower(std::u32string_view(joined)));
}

std::string assemble_segments(const std::vector<std::string>& segments) {
  static constexpr std::string_view NO_SPACE_BEFORE = "!),.:;?]}";
  std::string out;
  for (const auto& segment : segments) {
    const std::string piece = trimmed(segment);
    // Besides dropping blank segments, this guards the front() call below, which needs a non-empty
    // piece.
    if (piece.empty()) continue;
    if (!out.empty() && !text::unicode::is_white_space(static_cast<unsigned char>(out.back())) &&
        NO_SPACE_BEFORE.find(piece.front()) == std::string_view::npos) {
      out += ' ';
    }
    out += piece;
  }
  return out;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace dictation::elevenlabs
