/*
 * Turns a spoken or typed instruction, with the text selected in the focused app, into one request
 * to the gateway, and turns the reply into either a paste or an answer bubble. The selection is
 * captured separately by a synthetic Command-C. For a request, the context is gathered first, then
 * a location lookup is added if the instruction calls for one, then the JSON is built from those
 * values, sent, and parsed. Building and parsing depend on their arguments alone, while the
 * gathering, lookup and sending draw on the App's shared gateway and assistant state. Failures
 * come back as Results carrying one of the area's codes.
 */
#include "assistant/command_mode.h"

#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "account/account_gate.h"
#include "account/realtime_token.h"
#include "assistant/assistant_state.h"
#include "assistant/codes.h"
#include "common/log.h"
#include "host/app.h"
#include "host/settings.h"
#include "text/markdown.h"
#include "text/unicode.h"

namespace assistant::command_mode {

namespace {

using nlohmann::json;

// One text for three refusals in parse_reply: a reply that is not an object, one without a string
// "action", and one whose action is neither "paste" nor "answer".
constexpr std::string_view INVALID_ENVELOPE = "command_mode_chat returned an invalid action envelope";

std::string trimmed(std::string_view s) { return std::string(text::unicode::trim(s)); }

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Looks for substrings without regard to word boundaries, so "restaurant" also finds
// "restaurants". The case must already agree: callers lower the haystack first and write the
// needles in lower case.
bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  for (auto needle : needles) {
    if (contains(haystack, needle)) return true;
  }
  return false;
}

// Written in double quotes with backslash escapes (invalid UTF-8 replaced).
std::string json_quoted(std::string_view s) { return json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace); }

// The string member `key` of an object, or nothing.
std::optional<std::string> string_member(const json& object, std::string_view key) {
  // Not an object, no such key, null and a wrong type all give the same nothing, so callers can
  // treat a malformed member as a missing one.
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The instruction lower-cased (ASCII letters only) with its words joined by single spaces.
std::string normalized(std::string_view instruction) { return text::unicode::join_words(text::unicode::ascii_lower(instruction)); }

// RFC 3339 local time with the numeric offset; a fraction of 3, 6 or 9
// digits when the time has one.
std::string rfc3339_local(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  // floor, not a truncating cast, keeps the fraction from going negative for times before 1970:
  // -0.5 s becomes second -1 plus 500000000 ns.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  localtime_r(&t, &local);
  char head[32];
  std::strftime(head, sizeof head, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out = head;
  if (nanos != 0) {
    char frac[32];
    // Picks the shortest group of three digits that loses nothing: 120000000 ns gives ".120",
    // 120500000 ns gives ".120500", and 120500001 ns needs all nine digits. The zero padding
    // matters, since 5 ms must read ".005".
    if (nanos % 1000000 == 0) {
      std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1000000));
    } else if (nanos % 1000 == 0) {
      std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1000));
    } else {
      std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    }
    out += frac;
  }
  const long offset = local.tm_gmtoff;
  // The sign is split off so that the division and remainder work on a non-negative number: -12600
  // s gives '-', 3 and 30, hence "-03:30".
  const long magnitude = offset < 0 ? -offset : offset;
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 3600, (magnitude % 3600) / 60);
  return out + zone;
}

// Lists the filled-in profile fields under a fixed introduction; blank ones are skipped, and a
// wholly blank profile gives nothing, which the request carries as null. `weather` keeps the
// stored address out of the list, because a weather request is meant to use the looked-up area.
std::optional<std::string> profile_message(const UserStoredProfile& profile, bool weather) {
  std::vector<std::string> lines;
  const auto add = [&](std::string_view label, const std::string& value) {
    std::string v = trimmed(value);
    if (!v.empty()) lines.push_back("- " + std::string(label) + ": " + v);
  };
  add("First name", profile.first_name);
  add("Last name", profile.last_name);
  add("Phone", profile.phone);
  add("Email", profile.email);
  const bool any = !lines.empty() || !trimmed(profile.address).empty();
  if (!weather) add("Address", profile.address);
  if (!any) return std::nullopt;
  std::string message =
      "User-provided contact details from Sorvane settings (use when relevant \u2014 e.g. email signatures or "
      "sign-offs; do not invent or change values beyond this list):";
  message += '\n';
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) message += '\n';
    message += lines[i];
  }
  return message;
}

// What the reply's answer text was built from, and the parsed action.
struct Parsed {
  CommandAction action;
  // "unknown" when the reply names no model as a string; used for the log line only.
  std::string model;
  // Empty when the reply gives no usable figure; the log then shows the time measured here
  // instead.
  std::optional<int64_t> latency_ms;
};

// Whether `pointer` is `list` or lies inside it.
bool within(std::string_view pointer, std::string_view list) {
  // The character after the prefix must be '/', or the pointer must end there: "/cards/0" lies
  // within "/cards", "/cardset" does not. The size comparison comes first, so the index is not
  // read past the end.
  return pointer.substr(0, list.size()) == list && (pointer.size() == list.size() || pointer[list.size()] == '/');
}

// Judges the envelope and builds the action. "action", "model", "latency_ms" and "citations" are
// read from the top level, the text and source_url from the payload. A broken envelope is an
// error, whereas an unusable citation list, latency or model only falls back to a default.
common::Result<Parsed> parse_reply(const json& reply, std::string_view target_app,
                                   std::span<const common::strict_json::Repeat> repeats) {
  // Repeated members are the card reader's to refuse; anywhere else they
  // refuse the reply, as the gateway does when it is not asked to list them.
  for (const auto& repeat : repeats) {
    if (!within(repeat.object, "/cards") && !within(repeat.object, "/payload/cards")) {
      return common::Error(codes::COMMAND_FAILED,
                           "command_mode_chat failed: the reply is not JSON: a member given twice");
    }
  }
  if (!reply.is_object()) return common::Error(codes::INVALID_ACTION, std::string(INVALID_ENVELOPE));
  Parsed parsed{CommandAnswer{}, string_member(reply, "model").value_or("unknown"), std::nullopt};
  if (auto it = reply.find("latency_ms"); it != reply.end()) {
    // The unsigned case must be tested first, as is_number_integer() is true for unsigned numbers
    // too. A value above INT64_MAX is dropped rather than wrapped to a negative one; fractions and
    // negative numbers are dropped as well.
    if (it->is_number_unsigned()) {
      const uint64_t v = it->get<uint64_t>();
      if (v <= static_cast<uint64_t>(INT64_MAX)) parsed.latency_ms = static_cast<int64_t>(v);
    } else if (it->is_number_integer() && it->get<int64_t>() >= 0) {
      parsed.latency_ms = it->get<int64_t>();
    }
  }
  auto citations = reply.contains("citations") ? read_citations(reply["citations"]) : std::vector<Citation>{};
  const auto action = string_member(reply, "action");
  if (!action) return common::Error(codes::INVALID_ACTION, std::string(INVALID_ENVELOPE));
  // A reply without "payload" is read as flat, with the payload's members beside "action". A
  // payload that is present but not an object is not replaced by the reply: its members simply
  // count as missing.
  const json& payload = reply.contains("payload") ? reply["payload"] : reply;
  std::string text;
  // The first key that holds a string wins, even an empty one: {"markdown": "", "text": "hi"}
  // gives an empty text.
  for (auto key : {"markdown", "text", "plain_text"}) {
    if (auto value = string_member(payload, key)) {
      text = std::move(*value);
      break;
    }
  }
  std::vector<VisualCard> cards;
  // A top-level list takes precedence by being present, even when it is empty; the payload's own
  // list is read only without it. The JSON pointer passed along tells the reader where its list
  // sits, so that it can find its own entries among `repeats`.
  if (reply.contains("cards")) {
    cards = visual_cards::read_card_list(reply["cards"], {repeats, "/cards"});
  } else if (payload.is_object() && payload.contains("cards")) {
    cards = visual_cards::read_card_list(payload["cards"], {repeats, &payload == &reply ? "/cards" : "/payload/cards"});
  }
  // Cards and citations are dropped for a paste. The original markdown travels beside the payload
  // because a follow-up turns the paste back into an answer and needs the unrendered text.
  if (*action == "paste") {
    parsed.action = CommandPaste{paste_payload_from_markdown(text, target_app), text};
    return parsed;
  }
  if (*action != "answer") return common::Error(codes::INVALID_ACTION, std::string(INVALID_ENVELOPE));
  CommandAnswer answer;
  // An empty source_url counts as none, so the bubble receives null rather than an empty link.
  if (auto url = string_member(payload, "source_url"); url && !url->empty()) answer.source_url = std::move(*url);
  const auto has = [&](visual_cards::CardType type) {
    return std::any_of(cards.begin(), cards.end(), [&](const VisualCard& c) { return c.type() == type; });
  };
  // A weather card stands for the text, unless a chart needs the words beside it.
  if (!(has(visual_cards::CardType::Weather) && !has(visual_cards::CardType::FinanceChart))) answer.markdown = text;
  answer.citations = std::move(citations);
  answer.cards = std::move(cards);
  parsed.action = std::move(answer);
  return parsed;
}

// Sums up the action in sizes, leaving its text out of the log; the source URL is the one value
// written in full. The "chars" are string sizes, that is bytes: "é" in UTF-8 counts as 2.
std::string parsed_line(const CommandAction& action, std::string_view target_app) {
  if (const auto* paste = std::get_if<CommandPaste>(&action)) {
    const bool rich = paste->payload.document && !paste->payload.document->blocks.empty();
    return "[CommandMode] Parsed action: paste (plain=" +
           std::to_string(paste->payload.fallback_plain_text(target_app).size()) +
           " chars, rich=" + (rich ? "true" : "false") + ") -> paste pipeline";
  }
  // std::get throws if the action is not a CommandAnswer, so a further kind of action would need
  // its own branch above.
  const auto& answer = std::get<CommandAnswer>(action);
  return "[CommandMode] Parsed action: answer (" + std::to_string(answer.markdown.size()) +
         " chars, source_url=" + (answer.source_url ? json_quoted(*answer.source_url) : "null") +
         ", citations=" + std::to_string(answer.citations.size()) + ", cards=" + std::to_string(answer.cards.size()) +
         ") -> bubble";
}

}  // namespace

// ---- selection capture ----

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

// Replaces the pasteboard's content with a sentinel, posts Command-C and looks whether something
// else has arrived. The sentinel is what tells an app that copied nothing from one that copied
// text. Each path that returns nothing restores the earlier content first; only a successful
// capture leaves that to the caller.
std::optional<CaptureResult> capture_selection(platform::Desktop& desktop, const Sleeper& sleep) {
  auto& pasteboard = desktop.pasteboard();
  // The snapshot has to come before clear_contents(), which discards what the user had copied.
  auto snapshot = text::rich_clipboard::snapshot_general_pasteboard(pasteboard);
  pasteboard.clear_contents();
  if (!text::rich_clipboard::set_string_for_type(pasteboard, SENTINEL, platform::pasteboard_type::PLAIN_TEXT)) {
    // The pasteboard has already been cleared here, so leaving without the restore would lose the
    // user's content.
    text::rich_clipboard::restore_snapshot(pasteboard, snapshot);
    return std::nullopt;
  }
  auto& keys = desktop.key_events();
  const auto failed = [](const common::Status& st) {
    common::log_err("CommandMode", "post_cmd_c failed (" + st.error().message + ").");
  };
  // A failed key press is logged but does not return: the read below then normally meets the
  // sentinel, and the common exit restores the snapshot. The key-up is posted only after a
  // key-down that went through.
  if (auto down = keys.post({platform::key_code::C, platform::key_flag::COMMAND, true}); !down) {
    failed(down);
  } else {
    sleep(COPY_KEY_UP_AFTER);
    if (auto up = keys.post({platform::key_code::C, platform::key_flag::COMMAND, false}); !up) failed(up);
  }
  // The focused app answers the copy in its own time. There is one read after one fixed wait, so a
  // copy that lands later is missed; shortening the wait makes that more likely.
  sleep(COPY_WAIT);
  auto copied = text::rich_clipboard::read_string_for_type(pasteboard, platform::pasteboard_type::PLAIN_TEXT);
  // A copy of nothing but white space counts as no selection, like an untouched sentinel.
  if (copied && *copied != SENTINEL && !text::unicode::is_blank(*copied)) {
    // The pasteboard still holds the copied text at this point. The snapshot goes out with the
    // result so that the caller can put the old content back.
    return CaptureResult{std::move(*copied), std::move(snapshot)};
  }
  text::rich_clipboard::restore_snapshot(pasteboard, snapshot);
  return std::nullopt;
}

// ---- records ----

common::Result<ConversationTurn> read_turn(const json& value) {
  // Both strings must be there, but they may be empty, and the role is not checked against a list.
  auto role = string_member(value, "role");
  auto text = string_member(value, "text");
  if (!role || !text) return common::Error(codes::INVALID_TURN, "a turn needs the strings \"role\" and \"text\"");
  return ConversationTurn{std::move(*role), std::move(*text)};
}

json write_turns(const std::vector<ConversationTurn>& turns) {
  // Starting from an explicit array makes an empty conversation serialise as [] instead of null.
  json out = json::array();
  for (const auto& turn : turns) out.push_back({{"role", turn.role}, {"text", turn.text}});
  return out;
}

// All or nothing: one entry without a string url, or with a title that is neither a string nor
// null, empties the whole list. [{"url": "a"}, {"title": "b"}] gives no citations, not one. There
// is no error, so the answer survives without its sources.
std::vector<Citation> read_citations(const json& value) {
  if (!value.is_array()) return {};
  std::vector<Citation> out;
  for (const auto& element : value) {
    auto url = string_member(element, "url");
    // string_member also rejects an element that is not an object, so the title lookup below works
    // on an object.
    if (!url) return {};
    Citation citation{std::move(*url), std::nullopt};
    auto title = element.find("title");
    if (title != element.end() && !title->is_null()) {
      if (!title->is_string()) return {};
      citation.title = title->get<std::string>();
    }
    out.push_back(std::move(citation));
  }
  return out;
}

json write_citations(const std::vector<Citation>& citations) {
  json out = json::array();
  // "title" is written even when there is none, as null, so readers find the same two keys in each
  // entry.
  for (const auto& c : citations) out.push_back({{"url", c.url}, {"title", c.title ? json(*c.title) : json(nullptr)}});
  return out;
}

nlohmann::ordered_json answer_payload(const CommandAnswer& answer, bool allow_follow_up) {
  // Members in ascending byte order of their keys; the nested objects are
  // plain json, whose keys are kept sorted.
  nlohmann::ordered_json payload;
  // ordered_json keeps the order of insertion, so the order of these assignments is the order in
  // the output. A new member belongs at its alphabetical place, not at the end.
  payload["allow_follow_up"] = allow_follow_up;
  payload["cards"] = visual_cards::write_card_list(answer.cards);
  payload["citations"] = write_citations(answer.citations);
  payload["source_url"] = answer.source_url ? nlohmann::ordered_json(*answer.source_url) : nullptr;
  payload["text"] = answer.markdown;
  return payload;
}

// Gives one of three forms. Markdown that yields no blocks is passed on as trimmed text; a code
// editor or terminal gets the document rendered as plain text, since styling has no use there; any
// other app gets the document itself, with the plain string left empty.
text::rich_text::PastePayload paste_payload_from_markdown(std::string_view markdown, std::string_view target_app) {
  auto document = text::markdown::markdown_to_document(markdown);
  if (document.blocks.empty()) return {trimmed(markdown), std::nullopt};
  const auto kind = text::rich_text::classify_target_app(target_app);
  if (kind == text::rich_text::TargetAppKind::CodeEditor || kind == text::rich_text::TargetAppKind::Terminal) {
    return {document.render_plain_text(target_app), std::nullopt};
  }
  return {"", std::move(document)};
}

// ---- one request ----

bool instruction_is_weather_request(std::string_view lowered) {
  // Expects lower-case text: "Weather" would not match. "uv index" also needs exactly one space
  // between its words.
  return contains_any(lowered, {"weather", "forecast", "temperature", "temp", "rain", "raining", "storm", "storms",
                                "humidity", "wind", "uv index"});
}

bool instruction_is_location_dependent(std::string_view instruction) {
  // Joining the words with single spaces lets phrases of several words match however the
  // instruction was spaced: "Near   ME" becomes "near me".
  const std::string n = normalized(instruction);
  if (instruction_is_weather_request(n)) return true;
  if (contains_any(n, {"near me", "nearby", "around me", "around here", "in my area", "my area", "close by", "closest",
                       "nearest", "local", "open near", "places open"})) {
    return true;
  }
  // A food word alone is not enough, it needs a word of seeking beside it: "best coffee shop"
  // matches through "coffee shop" and "best", while "lunch email to sam" has no such second word
  // and does not.
  return contains_any(n, {"food place", "food places", "restaurant", "restaurants", "lunch", "dinner", "coffee shop",
                          "coffee shops", "cafe", "cafes"}) &&
         contains_any(n, {"open", "try", "recommend", "recommendation", "where", "find", "good", "best", "new"});
}

// Trims and ignores ASCII case, so " MultiProvider " is accepted and returned in its exact
// spelling "multiProvider". A missing setting, a wrong type or any other text falls back to
// "yfinance".
std::string finance_provider_from_setting(const std::optional<json>& stored) {
  if (stored && stored->is_string()) {
    const std::string value = text::unicode::ascii_lower(trimmed(stored->get<std::string>()));
    if (value == "multiprovider") return "multiProvider";
  }
  return "yfinance";
}

// Weather asks for a lookup even when an address is stored; other location requests do so only
// without one. With an address, "rain tomorrow?" is looked up and "cafes near me" is not.
bool needs_location_lookup(std::string_view instruction, const UserStoredProfile& profile) {
  if (instruction_is_weather_request(text::unicode::ascii_lower(instruction))) return true;
  return instruction_is_location_dependent(instruction) && trimmed(profile.address).empty();
}

// Blocks for the lookup. A missing state or client is returned as an error like a failed lookup,
// and the caller keeps it in the context instead of giving up the request.
common::Result<ip_location::ApproximateLocation> locate_for_request(host::App& app, std::chrono::milliseconds bound) {
  auto state = app.state<AssistantState>();
  auto gateway = app.state<account::GatewayState>();
  if (!state || !gateway) return common::Error(codes::IP_LOCATION, "ip lookup: not available");
  // The gateway's client: https only, no time limit of its own (the bound is ours).
  auto client = gateway->client();
  if (!client) return common::Error(codes::IP_LOCATION, "ip lookup: " + client.error().message);
  return ip_location::Locator::locate(state->location, std::move(*client), app.desktop().clock_handle(), bound);
}

// `located` stays unset here. Whether to look up depends on the instruction and on the profile
// loaded here, so the caller decides that afterwards.
RequestContext current_context(host::App& app) {
  RequestContext context;
  context.date_time = rfc3339_local(app.desktop().clock().now());
  context.time_zone = account::realtime_token::system_time_zone().value_or("local");
  context.profile = load_user_profile(app);
  context.finance_provider = finance_provider_from_setting(host::stored_setting("commandFinanceProvider"));
  return context;
}

// `context.located` has three meanings: unset (no lookup was made), a place, or an error, and each
// leads to its own location message. Nothing is fetched here, so equal arguments give an equal
// request.
json build_command_request(std::string_view selection, std::string_view instruction, std::string_view target_app,
                           bool follow_up, const std::vector<ConversationTurn>& turns, const RequestContext& context) {
  const std::string lowered = text::unicode::ascii_lower(instruction);
  const bool weather = instruction_is_weather_request(lowered);
  const bool location_dependent = instruction_is_location_dependent(instruction);
  const std::string address = trimmed(context.profile.address);
  std::string app_name = trimmed(target_app);
  // The substitute name is for the sentence in targetAppHeader only; "appName" below carries the
  // name as it was given.
  if (app_name.empty() || app_name == "Unknown App") app_name = "an unknown application";

  json ctx = json::object();
  ctx["surface"] = follow_up ? "desktop.follow_up" : "desktop.command_mode";
  ctx["appName"] = std::string(target_app);
  ctx["contextHeader"] = "Current date/time: " + context.date_time + " (" + context.time_zone +
                         "). Use this to interpret relative terms like \"today\", \"this week\", or \"right now\". "
                         "Do not infer the user's physical location from timezone; timezone is only a date/time hint.";
  ctx["targetAppHeader"] = "Target app: the user's current focused desktop app is " + app_name +
                           ". If you pick \"paste\", format the output so it looks native when pasted into that app "
                           "(see the App-aware formatting rules in the main system prompt).";
  auto profile = profile_message(context.profile, weather);
  ctx["profileMessage"] = profile ? json(*profile) : json(nullptr);
  const auto search_place = [&](const std::string& city) {
    return json{{"type", "approximate"}, {"city", city}, {"timezone", context.time_zone}};
  };
  ctx["locationContextMessage"] = nullptr;
  // The stored address is the first choice for a location request. A successful lookup below
  // overwrites it, and a failed one leaves it in place.
  ctx["searchLocation"] = location_dependent && !address.empty() ? search_place(address) : json(nullptr);
  if (context.located && context.located->ok()) {
    // The first star opens the optional, the second the Result; the condition above has checked
    // both.
    const auto& place = **context.located;
    ctx["locationContextMessage"] =
        "Approximate location context: a public-IP lookup resolved the user's approximate current area as " +
        place.label + " (" + fmt::format("{:.4f}, {:.4f}", place.latitude, place.longitude) +
        "). Use this for weather requests without a named place, and for requests that explicitly depend on their "
        "current area, such as \"near me\", nearby places, or local recommendations. Public-IP location can be "
        "imprecise, so phrase it as an approximate area when relevant. Do not infer location from timezone. For "
        "weather requests without a named place, call `weather_forecast` without `location` so the weather tool uses "
        "this approximate current area.";
    ctx["searchLocation"] = search_place(place.label);
  } else if (context.located) {
    // The failure is told to the model, so that it asks for a city instead of guessing one from
    // the time zone.
    ctx["locationContextMessage"] = "Location context: public-IP location lookup failed (" +
                                    context.located->error().message +
                                    "). Do not infer the user's location from timezone; ask which city or region "
                                    "they mean if the request depends on location.";
  } else if (!address.empty()) {
    // Added whenever an address is stored and no lookup was made, even if the instruction has
    // nothing to do with places; the wording itself restricts its use.
    ctx["locationContextMessage"] =
        "User location context: the user provided this address in Sorvane settings: " + address +
        ". Use it only when the request explicitly depends on their location, such as \"near me\" or local "
        "recommendations.";
  }
  ctx["financeProvider"] = context.finance_provider;

  // A follow-up sends an empty selection whatever the caller passed in; it builds on priorTurns
  // instead.
  return {{"instruction", std::string(instruction)},
          {"selection", follow_up ? std::string() : std::string(selection)},
          {"kind", follow_up ? "followUp" : "compose"},
          {"priorTurns", write_turns(turns)},
          {"context", std::move(ctx)}};
}

// Parses a reply without sending or logging anything. It applies the same follow-up rule as
// run_supabase_command_sync_with_mode, which has its own copy of these steps, so a change to one
// has to be made in the other.
common::Result<CommandAction> read_command_reply(const json& reply, std::string_view target_app, bool follow_up,
                                                 std::span<const common::strict_json::Repeat> repeats) {
  auto parsed = parse_reply(reply, target_app, repeats);
  if (!parsed) return parsed.error();
  CommandAction action = std::move(parsed->action);
  if (follow_up) {
    if (auto* paste = std::get_if<CommandPaste>(&action)) {
      // A follow-up has no paste, so the markdown becomes the answer's text. Its cards, citations
      // and source_url stay empty, since parse_reply did not keep them for a paste.
      CommandAnswer answer;
      answer.markdown = std::move(paste->markdown);
      action = std::move(answer);
    }
  }
  return action;
}

// Runs one request from start to finish on the calling thread. `stop` is handed to the gateway
// call only; the location lookup before it ends by its own time bound.
common::Result<CommandAction> run_supabase_command_sync_with_mode(host::App& app, std::string_view selection,
                                                                  std::string_view instruction,
                                                                  std::string_view target_app, bool follow_up,
                                                                  const std::vector<ConversationTurn>& turns,
                                                                  const std::function<bool()>& stop) {
  RequestContext context = current_context(app);
  // A failed lookup does not end the request: the error is stored and becomes part of the context
  // message.
  if (needs_location_lookup(instruction, context.profile)) context.located = locate_for_request(app);
  const json request = build_command_request(selection, instruction, target_app, follow_up, turns, context);
  // A reference into `request`, which stays const and alive to the end, so the sizes logged below
  // are those of the messages really sent.
  const json& ctx = request["context"];
  if (ctx["profileMessage"].is_string()) {
    log_step(app, "[CommandMode] Injected user profile context (" +
                      std::to_string(ctx["profileMessage"].get_ref<const std::string&>().size()) + " chars)");
  }
  if (ctx["locationContextMessage"].is_string()) {
    log_step(app, "[CommandMode] Injected location context (" +
                      std::to_string(ctx["locationContextMessage"].get_ref<const std::string&>().size()) +
                      " chars, source=" + (trimmed(context.profile.address).empty() ? "ip" : "profile") + ")");
  }
  log_step(app, "[CommandMode] Context: date=" + context.date_time + " tz=" + context.time_zone +
                    " target_app=" + json_quoted(target_app));
  // The instruction itself stays out of the log: its length stands for it.
  log_step(app, std::string("[CommandMode] Route decision: ") +
                    (selection.empty() ? "compose-or-answer (no selection)" : "rewrite-or-answer (selection present)") +
                    " (selected=" + std::to_string(selection.size()) + " chars, instruction=" +
                    std::to_string(instruction.size()) + " chars)");
  // The steady clock keeps a change of the system time during the call from distorting the elapsed
  // figure.
  const auto started = app.desktop().clock().steady_now();
  // This is the selection as sent, so a follow-up shows 0 here even when the route line above gave
  // the size of a real selection.
  log_step(app, "[CommandMode] -> command selected=" + std::to_string(request["selection"].get_ref<const std::string&>().size()) +
                    " chars instruction=" + std::to_string(instruction.size()) +
                    " chars prior_turns=" + std::to_string(turns.size()));

  auto gateway = app.state<account::GatewayState>();
  if (!gateway) return common::Error(codes::COMMAND_FAILED, "command_mode_chat failed: no gateway");
  // parse_reply reads this list through a span, so it has to live until parsing is done.
  std::vector<common::strict_json::Repeat> repeats;
  auto reply = gateway->invoke_command_json(&app, request, &repeats, stop);
  if (!reply) return common::Error(codes::COMMAND_FAILED, "command_mode_chat failed: " + reply.error().message);

  // Taken before parsing, so that the figure covers the exchange and not the work on the reply.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(app.desktop().clock().steady_now() - started).count();
  auto parsed = parse_reply(*reply, target_app, repeats);
  if (!parsed) return parsed.error();
  log_step(app, "[CommandMode] <- command_mode_chat OK in " + std::to_string(elapsed) +
                    "ms (edge_latency=" + std::to_string(parsed->latency_ms.value_or(elapsed)) +
                    "ms model=" + parsed->model + ")");
  CommandAction action = std::move(parsed->action);
  if (follow_up) {
    if (auto* paste = std::get_if<CommandPaste>(&action)) {
      // The size must be logged before the markdown is moved out below. The answer is also filled
      // before it is assigned, because the assignment destroys the paste that `paste` points to.
      log_step(app, "[CommandMode] FollowUp: coerced paste action to answer (" +
                        std::to_string(paste->markdown.size()) + " chars)");
      CommandAnswer answer;
      answer.markdown = std::move(paste->markdown);
      action = std::move(answer);
    }
  }
  // Comes after the follow-up conversion, so the log names the action the caller receives.
  log_step(app, parsed_line(action, target_app));
  return action;
}

// Sends the message two ways: to the output with a timestamp, and to the front end as a "dev-log"
// event without one. Whatever a caller puts into the message therefore shows up in both.
void log_step(host::App& app, std::string_view message) {
  common::write_out_line("[" + common::timestamp() + "] " + std::string(message));
  app.emit("dev-log", nlohmann::ordered_json(std::string(message)));
}

}  // namespace assistant::command_mode
