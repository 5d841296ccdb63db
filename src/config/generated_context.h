// The build-time description of the application, assembled once at start-up
// on the configuration thread and handed to the shell:
//
//   config::GeneratedContext ctx = config::run::inner(host::compiled_in_files());
//
// Nothing changes it afterwards; it is read-only for the life of the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/permissions.h"
#include "host/assets.h"
#include "host/window.h"

namespace config {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre_release;  // empty: none
  std::string build;        // empty: none
  bool operator==(const SemVer&) const = default;
};

// Strict "MAJOR.MINOR.PATCH[-pre][+build]"; nothing when it does not parse.
std::optional<SemVer> parse_semver(std::string_view text);

struct SecuritySection {
  std::optional<std::string> csp;      // none
  std::optional<std::string> dev_csp;  // none
  bool freeze_prototype = false;
  bool disable_asset_csp_modification = false;
  // Paths the local-file protocol may serve, "$APPDATA" standing for the data folder.
  std::vector<std::string> asset_protocol_scope;
  std::string ipc_pattern = "direct";
  std::vector<std::string> inline_capabilities;
  std::vector<std::pair<std::string, std::string>> extra_headers;
};

struct BuildSection {
  std::string dev_url;        // a development build loads its pages from here
  std::string frontend_dist;  // whose files become the embedded front end
  bool remove_unused_commands = false;
};

struct BundleSection {
  bool active = true;
  std::vector<std::string> icons;
};

struct AppSection {
  std::vector<host::WindowDefinition> windows;
  SecuritySection security;
  bool tray_icon_from_config = false;
  bool macos_private_api = false;
  bool global_script_api = false;
  bool gtk_app_id = false;
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  AppSection app;
  BuildSection build;
  BundleSection bundle;
  nlohmann::json extension_settings = nlohmann::json::object();  // name -> settings
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string short_name;
};

// Which window may call which shell command; resolved at build time. Filled
// in by the permission set (config/permissions).
struct PermissionAuthority {
  std::vector<std::string> window_labels;  // the labels the grants name
  ResolvedPermissions resolved;
};

struct GeneratedContext {
  AppConfiguration configuration;
  host::EmbeddedFiles assets;
  std::vector<uint8_t> default_window_icon;  // 32 x 32 RGBA
  PackageInfo package_info;
  std::string ipc_pattern = "direct";
  PermissionAuthority authority;
  std::vector<std::string> global_api_scripts;
};

// The three configured windows, in creation order.
std::vector<host::WindowDefinition> window_definitions();

namespace run {
// Assembles the context from compiled-in constants. Throws only on a constant
// that does not parse, which start-up turns into exit code 101.
GeneratedContext inner(host::EmbeddedFiles assets);
}  // namespace run

}  // namespace config
