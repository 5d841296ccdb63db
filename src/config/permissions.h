// The front-end permission set: which shell extension commands
// ("plugin:<extension>|<command>") a page may call, from which windows, and the
// scope of the opener. Resolved at build time; read-only afterwards.
//
//   auto set = config::resolved_permissions();
//   if (auto refusal = config::check_command(set, "plugin:window|hide", "main",
//                                            config::ExecutionContext::Local, args)) {
//     reply.error(*refusal);   // "Command plugin:window|hide not allowed by ACL"
//   }
//
// The program's own commands (no "plugin:" prefix) carry no grant here: the
// set lets the program's own pages through, and the command table decides
// which windows may call each one (its callers: "main" every command, any
// other window only the rows that name it; ipc/dispatcher.h). A page of any
// other origin may call nothing (the bridge refuses such pages before any
// call; the set refuses them too). Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/app.h"

namespace config {

enum class ExecutionContext {
  Local,   // the program's own pages (the embedded front end)
  Remote,  // pages from any other origin
};

struct CommandGrant {
  ExecutionContext context = ExecutionContext::Local;
  std::vector<std::string> windows;   // glob patterns over the calling window's label
  std::vector<std::string> webviews;  // glob patterns over the calling web view's label (none here)
  std::optional<uint64_t> scope;      // key into command_scopes (none here)
};

struct ScopeLists {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct ResolvedPermissions {
  std::map<std::string, std::vector<CommandGrant>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>> denied_commands;
  std::map<uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists> global_scopes;  // by extension name: "opener"
};

// The window labels every grant names: the three configured windows and the
// two made at run time ("permission-guide", "recorder").
const std::vector<std::string>& granted_windows();

// This build's set: every granted command for the five window labels, local
// pages only; the opener may open "mailto:", "tel:", "http://" and "https://"
// addresses only.
ResolvedPermissions resolved_permissions();

// Nothing when the call may proceed; otherwise the refusal the page gets:
// "Command <key> not allowed by ACL", or for an address outside the opener's
// scope "Not allowed to open url <url>". `args` is the call's argument object.
std::optional<std::string> check_command(const ResolvedPermissions& set, const std::string& key,
                                         const std::string& window, ExecutionContext context,
                                         const nlohmann::json& args);

// The check start-up installs with host::Builder::permission_check. Every call
// it sees came over the bridge from one of the program's own pages (the bridge
// admits no other origin) from the window its secret names.
host::PermissionCheck permission_check(ResolvedPermissions set);

// Glob match as the grants use it: "*" any run of characters, "?" one.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace config
