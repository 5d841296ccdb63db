#include "config/permissions.h"

#include <utility>

namespace config {

// The windows made at run time get their rights through their labels.
const std::vector<std::string>& granted_windows() {
  static const std::vector<std::string> labels = {"main", "permission-guide", "recorder", "tray-popover",
                                                  "visualizer"};
  return labels;
}

namespace {

// Granted extension commands, by extension. Not granted, and so refused, are
// every window change (show, hide, focus, size, position, close ...), quitting,
// update checks and installs, message dialogs and a page's own save dialog
// (a page only answers the save dialog the core asked it to draw), opening files with
// their application, and what nothing in the program uses: the developer
// tools toggle, removing settings (store clear, reset, delete), menus and the
// tray icon from a page, and images read from a path.
const std::vector<std::pair<std::string, std::vector<std::string>>>& granted_commands() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> grants = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "host_version"}},
      {"autostart", {"disable", "enable", "is_enabled"}},
      {"dialog", {"open", "save_cancel", "save_choose", "save_pending"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"global-shortcut", {"register"}},
      {"image", {"from_bytes", "new", "rgba", "size"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"positioner", {"move_window", "move_window_constrained", "set_tray_icon_state"}},
      {"resources", {"close"}},
      {"store",
       {"entries", "get", "get_store", "has", "keys", "length", "load", "reload", "save", "set", "set_if_unchanged",
        "values"}},
      {"webview", {"get_all_webviews", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",    "available_monitors", "current_monitor",  "cursor_position",   "get_all_windows",
        "inner_position",   "inner_size",         "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated",     "is_enabled",         "is_focused",       "is_fullscreen",     "is_maximizable",
        "is_maximized",     "is_minimizable",     "is_minimized",     "is_resizable",      "is_visible",
        "monitor_from_point", "outer_position",   "outer_size",       "primary_monitor",   "scale_factor",
        "scene_identifier", "start_dragging",     "theme",            "title"}},
  };
  return grants;
}

bool allowed_by(const CommandGrant& grant, const std::string& window, ExecutionContext context) {
  if (grant.context != context) return false;
  for (const auto& pattern : grant.windows) {
    if (glob_match(pattern, window)) return true;
  }
  return false;
}

bool any_grant(const std::map<std::string, std::vector<CommandGrant>>& map, const std::string& key,
               const std::string& window, ExecutionContext context) {
  auto it = map.find(key);
  if (it == map.end()) return false;
  for (const auto& grant : it->second) {
    if (allowed_by(grant, window, context)) return true;
  }
  return false;
}

// A scope entry {"url": pattern} against the address a page wants opened.
bool url_entry_matches(const nlohmann::json& entry, const std::string& url) {
  if (!entry.is_object()) return false;
  auto it = entry.find("url");
  return it != entry.end() && it->is_string() && glob_match(it->get<std::string>(), url);
}

std::optional<std::string> opener_scope_refusal(const ResolvedPermissions& set, const nlohmann::json& args) {
  std::string url;
  if (args.is_object() && args.contains("url") && args["url"].is_string()) url = args["url"].get<std::string>();
  const std::string refusal = "Not allowed to open url " + url;
  auto scope = set.global_scopes.find("opener");
  if (scope == set.global_scopes.end() || url.empty()) return refusal;
  for (const auto& entry : scope->second.deny) {
    if (url_entry_matches(entry, url)) return refusal;
  }
  for (const auto& entry : scope->second.allow) {
    if (url_entry_matches(entry, url)) return std::nullopt;
  }
  return refusal;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with one backtrack point: linear in practice and
  // never recursive, so no page-supplied text can make it blow up.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

ResolvedPermissions resolved_permissions() {
  ResolvedPermissions set;
  CommandGrant grant;
  grant.context = ExecutionContext::Local;
  grant.windows = granted_windows();
  for (const auto& [extension, commands] : granted_commands()) {
    for (const auto& command : commands) {
      set.allowed_commands["plugin:" + extension + "|" + command] = {grant};
    }
  }
  ScopeLists opener;
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    opener.allow.push_back({{"url", pattern}});
  }
  set.global_scopes["opener"] = std::move(opener);
  return set;
}

std::optional<std::string> check_command(const ResolvedPermissions& set, const std::string& key,
                                         const std::string& window, ExecutionContext context,
                                         const nlohmann::json& args) {
  const std::string refusal = "Command " + key + " not allowed by ACL";
  if (key.rfind("plugin:", 0) != 0) {
    // The program's own commands carry no grants: the command table checks their callers.
    if (context == ExecutionContext::Local) return std::nullopt;
    return refusal;
  }
  if (any_grant(set.denied_commands, key, window, context)) return refusal;
  if (!any_grant(set.allowed_commands, key, window, context)) return refusal;
  if (key == "plugin:opener|open_url") return opener_scope_refusal(set, args);
  return std::nullopt;
}

host::PermissionCheck permission_check(ResolvedPermissions set) {
  auto shared = std::make_shared<const ResolvedPermissions>(std::move(set));
  return [shared](const host::Invocation& call) -> std::optional<std::string> {
    return check_command(*shared, call.command, call.window, ExecutionContext::Local, call.args);
  };
}

}  // namespace config
