/*
 * Turns the frontmost application's name, bundle identifier and window title into the name its use
 * is filed under. capture_usage_app_context collects the three from the desktop and
 * context_from_parts decides, looking at the title only for a browser. Matching is exact on
 * trimmed, lower-cased text, so table entries must stay lower case. SessionStyleApp stands apart
 * and holds one session's name behind a mutex.
 */
#include "dictation/app_context.h"

#include <array>
#include <mutex>
#include <utility>

#include "platform/desktop.h"
#include "platform/focused_window.h"
#include "platform/workspace_queries.h"
#include "text/unicode.h"

namespace dictation::app_context {
namespace {

// Compared, lower-cased, with the whole application name and with the whole
// bundle identifier.
constexpr std::array<std::string_view, 22> BROWSER_NAMES = {
    "arc",
    "zen",
    "dia",
    "edge",
    "opera",
    "brave",
    "orion",
    "safari",
    "chrome",
    "msedge",
    "firefox",
    "vivaldi",
    "chromium",
    "opera gx",
    "waterfox",
    "duckduckgo",
    "google chrome",
    "brave browser",
    "microsoft edge",
    "google chrome canary",
    "safari technology preview",
    "firefox developer edition",
};

// A lower-cased bundle identifier equal to one of these, or beginning with one
// and a dot (the Canary and beta channels), is a browser.
constexpr std::array<std::string_view, 11> BROWSER_BUNDLE_IDS = {
    "com.apple.safari",        "com.google.chrome",  "org.chromium.chromium",        "org.mozilla.firefox",
    "com.operasoftware.opera", "com.brave.browser",  "com.microsoft.edgemac",        "company.thebrowser.browser",
    "com.vivaldi.vivaldi",     "com.kagi.kagimacos", "com.duckduckgo.macos.browser",
};

struct WebApp {
  std::string_view display_name;
  std::array<std::string_view, 2> aliases;  // lower case; an empty second alias is none
};

// Tried in this order, and within a group its aliases in order: the first
// group whose alias matches names the web application, so a title that names
// two ("Outlook - Google Docs") goes to the earlier group.
constexpr std::array<WebApp, 31> WEB_APPS = {{
    {"Google Sheets", {"google sheets", ""}},
    {"Google Slides", {"google slides", ""}},
    {"Google Docs", {"google docs", ""}},
    {"Gmail", {"gmail", ""}},
    {"Microsoft Outlook", {"outlook", "microsoft outlook"}},
    {"ChatGPT", {"chatgpt", ""}},
    {"Claude", {"claude", ""}},
    {"Google Gemini", {"gemini", "google gemini"}},
    {"Perplexity", {"perplexity", ""}},
    {"Microsoft Copilot", {"copilot", "microsoft copilot"}},
    {"Poe", {"poe", ""}},
    {"Grok", {"grok", ""}},
    {"Mistral", {"mistral", "le chat"}},
    {"DeepSeek", {"deepseek", ""}},
    {"Slack", {"slack", ""}},
    {"Microsoft Teams", {"microsoft teams", "teams"}},
    {"Google Meet", {"google meet", ""}},
    {"Zoom", {"zoom", ""}},
    {"WhatsApp", {"whatsapp", ""}},
    {"Telegram", {"telegram", ""}},
    {"Discord", {"discord", ""}},
    {"Messenger", {"messenger", ""}},
    {"Notion", {"notion", ""}},
    {"Figma", {"figma", ""}},
    {"Canva", {"canva", ""}},
    {"Linear", {"linear", ""}},
    {"Jira", {"jira", ""}},
    {"Asana", {"asana", ""}},
    {"Trello", {"trello", ""}},
    {"Airtable", {"airtable", ""}},
    {"Google Calendar", {"google calendar", ""}},
}};

// Separators a browser puts between a page title and the site's name. The
// dashes are U+2013 and U+2014 in UTF-8.
constexpr std::string_view HYPHEN = " - ";
constexpr std::string_view BAR = " | ";
constexpr std::string_view EN_DASH = " \u2013 ";
constexpr std::string_view EM_DASH = " \u2014 ";

// The separator must follow the head directly, so "linearity - wiki" does not match "linear": the
// three bytes after the head are "ity".
bool starts_with(std::string_view s, std::string_view head, std::string_view sep) {
  return s.size() >= head.size() + sep.size() && s.substr(0, head.size()) == head &&
         s.substr(head.size(), sep.size()) == sep;
}

// The length check comes first because the subtractions below are unsigned and would wrap on a
// short title. For "inbox (3) - user - gmail" (24 bytes) the tail starts at 19 and the separator
// at 16.
bool ends_with(std::string_view s, std::string_view sep, std::string_view tail) {
  return s.size() >= sep.size() + tail.size() && s.substr(s.size() - tail.size()) == tail &&
         s.substr(s.size() - tail.size() - sep.size(), sep.size()) == sep;
}

// The title patterns, in the order they are tried.
bool title_names(std::string_view title, std::string_view alias) {
  // The two dashes count only in front of a closing alias: "draft – notion" matches, "notion –
  // draft" does not.
  return title == alias || starts_with(title, alias, HYPHEN) || starts_with(title, alias, BAR) ||
         ends_with(title, HYPHEN, alias) || ends_with(title, EN_DASH, alias) || ends_with(title, EM_DASH, alias) ||
         ends_with(title, BAR, alias);
}

bool is_browser(const std::string& name, const std::string& bundle) {
  for (auto browser : BROWSER_NAMES) {
    if (name == browser || bundle == browser) return true;
  }
  for (auto id : BROWSER_BUNDLE_IDS) {
    // The dot check keeps a longer word from passing as a channel: after the 17 bytes of
    // "com.google.chrome", "com.google.chrome.canary" has a dot and "com.google.chromedriver" has
    // a "d".
    if (bundle == id ||
        (bundle.size() > id.size() && bundle.compare(0, id.size(), id) == 0 && bundle[id.size()] == '.')) {
      return true;
    }
  }
  return false;
}

// The returned view points into the constant table, not into the title, so it stays valid after
// the title is gone.
std::optional<std::string_view> web_app_in(std::string_view title) {
  for (const auto& app : WEB_APPS) {
    for (auto alias : app.aliases) {
      // Without the empty check a blank title would equal the unused second alias of the first
      // group, and an untitled browser window would be named Google Sheets.
      if (!alias.empty() && title_names(title, alias)) return app.display_name;
    }
  }
  return std::nullopt;
}

}  // namespace

UsageAppContext context_from_parts(std::string_view name, std::string_view bundle_id, std::string_view title) {
  UsageAppContext out;
  const auto trimmed = text::unicode::trim(name);
  out.app_name = trimmed.empty() ? std::string(UNKNOWN_APP) : std::string(trimmed);
  // Set before the browser test, so both names agree unless a web application is found below.
  out.usage_app_name = out.app_name;

  // Lower-cased copies serve the comparison only; app_name keeps its capitals. A blank name can
  // still be a browser through its identifier: "" with "com.apple.Safari" and the title "Gmail"
  // gives "Unknown App" and "Gmail".
  const auto lower_name = text::unicode::ascii_lower(out.app_name);
  const auto lower_bundle = text::unicode::ascii_lower(text::unicode::trim(bundle_id));
  if (!is_browser(lower_name, lower_bundle)) return out;

  const auto lower_title = text::unicode::ascii_lower(text::unicode::trim(title));
  if (auto web_app = web_app_in(lower_title)) out.usage_app_name = std::string(*web_app);
  return out;
}

UsageAppContext capture_usage_app_context(const platform::Desktop& desktop) {
  auto front = platform::workspace_queries::frontmost_app(desktop.workspace());
  if (!front) return context_from_parts("", "", "");
  // Stays empty when there is no focused window, no title attribute or a title that is not a
  // string; a browser then goes by its own name.
  std::string title;
  auto& ax = desktop.accessibility();
  if (auto window = platform::macos::focused_window(ax, front->pid)) {
    if (auto value = platform::macos::copy_attribute(ax, *window, platform::ax::TITLE)) {
      if (auto* text = std::get_if<std::string>(&*value)) title = *text;
    }
  }
  return context_from_parts(front->name, front->bundle_id, title);
}

// Session ids are not compared, so the latest call wins whatever its id.
void SessionStyleApp::remember(uint64_t session_id, std::string name) {
  std::lock_guard<std::mutex> lock(mu_);
  cell_ = std::make_pair(session_id, std::move(name));
}

std::optional<std::string> SessionStyleApp::of(uint64_t session_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!cell_ || cell_->first != session_id) return std::nullopt;
  // The copy is made before the lock is released, so a later remember cannot change what the
  // caller got. After remember(7, "Gmail") and remember(8, "Slack"), of(7) gives nothing.
  return cell_->second;
}

}  // namespace dictation::app_context
