// The Assistant: what the Assistant hotkey works on and what it asks the
// cloud. A press captures the selected text of the frontmost application; the
// release sends the spoken instruction with that selection, and the reply
// becomes a CommandAction: text to paste, or an answer the overlay shows.
// The request carries the user's own details (assistant/user_profile.h, only
// the signed-in account's) and, for weather and nearby questions, the place
// looked up from the public address (assistant/ip_location.h).
//
//   auto captured = assistant::command_mode::capture_selection(app.desktop());   // blocks ~172 ms
//   std::string selection = captured ? captured->text : "";
//   auto action = assistant::command_mode::run_supabase_command_sync_with_mode(
//       app, selection, instruction, target_app, /*follow_up=*/false, {});     // blocks until the reply
//   if (!action) log(action.error().message);   // "command_mode_chat failed: ..."
//   else if (auto* paste = std::get_if<CommandPaste>(&*action)) paste_it(paste->payload);
//   else show(std::get<CommandAnswer>(*action));
//
// Selection, instruction and answer texts never reach a log line; the lines
// carry lengths and counts.
//
// capture_selection, locate_for_request and run_supabase_command_sync_with_mode
// block the calling thread (the press handler, the finish thread; a request
// waits up to 3 s for the place before it is sent): never the main thread.
// The rest is pure; any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "assistant/ip_location.h"
#include "assistant/user_profile.h"
#include "assistant/visual_cards.h"
#include "common/result.h"
#include "platform/desktop.h"
#include "text/rich_clipboard.h"
#include "text/rich_text.h"

namespace host {
class App;
}

namespace assistant::command_mode {

using visual_cards::VisualCard;

// ---- selection capture ----

// What the pasteboard holds while we wait for the frontmost application's copy.
inline constexpr std::string_view SENTINEL = "__SORVANE_CMD_MODE_SENTINEL__";
inline constexpr std::chrono::milliseconds COPY_KEY_UP_AFTER{12};
inline constexpr std::chrono::milliseconds COPY_WAIT{160};

struct CaptureResult {
  std::string text;                                  // as copied: untrimmed, never blank
  text::rich_clipboard::ClipboardSnapshot snapshot;  // the pasteboard before the capture; the caller restores it
};

// Waits the given time (tests pass one that records instead).
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void sleep_for(std::chrono::milliseconds duration);

// Snapshot, clear, write SENTINEL, type Command-C (12 ms down to up), wait
// 160 ms, read the plain text. A text that is neither SENTINEL nor blank is
// the selection (the pasteboard keeps it; the caller writes the snapshot back
// later). Otherwise the snapshot is written back now and the answer is
// nothing; also when SENTINEL cannot be written. A key that cannot be posted
// is logged to stderr as "[CommandMode] post_cmd_c failed (<step>)."
std::optional<CaptureResult> capture_selection(platform::Desktop& desktop, const Sleeper& sleep = sleep_for);

// ---- conversation, reply records ----

struct ConversationTurn {
  std::string role;  // "user" or "assistant"
  std::string text;
  bool operator==(const ConversationTurn&) const = default;
};
// Both keys required and strings; other keys ignored.
common::Result<ConversationTurn> read_turn(const nlohmann::json& value);
nlohmann::json write_turns(const std::vector<ConversationTurn>& turns);

struct Citation {
  std::string url;
  std::optional<std::string> title;
  bool operator==(const Citation&) const = default;
};
// A list of {"url": string, "title": string|null|missing}; [] when the value
// is not such a list.
std::vector<Citation> read_citations(const nlohmann::json& value);
// Each as {"title": string|null, "url": string}.
nlohmann::json write_citations(const std::vector<Citation>& citations);

struct CommandPaste {
  text::rich_text::PastePayload payload;
  std::string markdown;  // the reply text the payload was built from
};

struct CommandAnswer {
  std::string markdown;  // may be empty (a weather card stands for the text)
  std::optional<std::string> source_url;
  std::vector<Citation> citations;
  std::vector<VisualCard> cards;
};

using CommandAction = std::variant<CommandPaste, CommandAnswer>;

// The payload of "command-mode-answer": {allow_follow_up, cards, citations,
// source_url (null when none), text}, keys in ascending byte order.
nlohmann::ordered_json answer_payload(const CommandAnswer& answer, bool allow_follow_up);

// The Markdown as a payload for that application: plain text for an empty
// document, for a code editor or a terminal; otherwise the document.
text::rich_text::PastePayload paste_payload_from_markdown(std::string_view markdown, std::string_view target_app);

// ---- one request ----

// Whether a lower-cased instruction asks about the weather (substring test).
bool instruction_is_weather_request(std::string_view lowered);
// Weather, nearby places, or food with an intent word.
bool instruction_is_location_dependent(std::string_view instruction);

// "multiProvider" when the setting "commandFinanceProvider", trimmed, is that
// text in any letter case; else "yfinance".
std::string finance_provider_from_setting(const std::optional<nlohmann::json>& stored);

// Whether a request looks the user's place up from the public address: for
// every weather request, and for other location-dependent ones when the
// profile holds no address.
bool needs_location_lookup(std::string_view instruction, const UserStoredProfile& profile);

// What a request says besides the instruction and selection.
struct RequestContext {
  std::string date_time;  // local RFC 3339 time with offset
  std::string time_zone;  // IANA name, or "local"
  UserStoredProfile profile;
  std::string finance_provider = "yfinance";
  // The lookup by public address when one ran: the place, or its failure
  // ("timed out", "ip lookup HTTP 429 Too Many Requests: ...").
  std::optional<common::Result<ip_location::ApproximateLocation>> located;
};
// The current time, zone, profile and finance provider; no lookup.
RequestContext current_context(host::App& app);
// The place by public address for a request, bounded by `bound` on the
// desktop's clock ("timed out" after it).
common::Result<ip_location::ApproximateLocation> locate_for_request(
    host::App& app, std::chrono::milliseconds bound = ip_location::ASSISTANT_BOUND);

// The JSON body of the routed call (keys sorted). The location message and
// the search place come from the lookup when it ran (its place, or its
// failure), else from the profile's address.
nlohmann::json build_command_request(std::string_view selection, std::string_view instruction,
                                     std::string_view target_app, bool follow_up,
                                     const std::vector<ConversationTurn>& turns, const RequestContext& context);

// The reply as an action (follow-up turns a paste into an answer). Error:
// "command_mode_chat returned an invalid action envelope" (code "invalid_action").
// `repeats`: the members the reply's text gave twice (common/strict_json.h);
// one inside the card list read refuses that list (the answer stands), one
// anywhere else refuses the reply as the gateway would ("command_mode_chat
// failed: the reply is not JSON: a member given twice").
common::Result<CommandAction> read_command_reply(const nlohmann::json& reply, std::string_view target_app,
                                                 bool follow_up,
                                                 std::span<const common::strict_json::Repeat> repeats = {});

// One cloud Assistant request through the account gateway ("command_mode_chat",
// "/v1/command"), logged step by step with log_step. Errors: "command_mode_chat
// failed: <gateway text>" (code "command_failed") and the reply errors above.
// `stop` (the finishing step's exit flag) abandons the call when it answers true.
common::Result<CommandAction> run_supabase_command_sync_with_mode(host::App& app, std::string_view selection,
                                                                  std::string_view instruction,
                                                                  std::string_view target_app, bool follow_up,
                                                                  const std::vector<ConversationTurn>& turns,
                                                                  const std::function<bool()>& stop = nullptr);

// "[<timestamp>] <message>" to stdout, and the message as a "dev-log" event.
void log_step(host::App& app, std::string_view message);

}  // namespace assistant::command_mode
