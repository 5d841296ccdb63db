/*
 * Assembles the context the program starts with, from constants, the endpoints table, the window
 * definitions and the resolved permissions. The version constant goes in twice, as text in the
 * configuration and as parsed numbers in the package information. The icon is computed pixel by
 * pixel on each call.
 */
#include "config/generated_context.h"

#include <charconv>
#include <stdexcept>

#include "config/endpoints.h"
#include "platform/paths.h"

namespace config {
namespace {

constexpr const char* PRODUCT_NAME = "Sorvane";
constexpr const char* VERSION = "1.0.15";

// The default window icon: 32 x 32 RGBA, a rounded dark square with a light
// bar in the middle, drawn here rather than stored.
std::vector<uint8_t> default_icon() {
  // Starts fully transparent, so the corner pixels skipped below stay invisible.
  std::vector<uint8_t> px(32 * 32 * 4, 0);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      uint8_t* p = &px[(y * 32 + x) * 4];
      // Cuts a 3 x 3 block from each corner: 0 to 2 and 29 to 31 on both axes.
      bool corner = (x < 3 || x > 28) && (y < 3 || y > 28);
      if (corner) continue;
      // 4 wide and 16 high, which leaves 14 pixels on either side and 8 above and below.
      bool bar = x >= 14 && x <= 17 && y >= 8 && y <= 23;
      p[0] = p[1] = p[2] = bar ? 240 : 24;
      p[3] = 255;
    }
  }
  return px;
}

// "0" passes and "01" does not. The end check refuses "1a", and a number too large for 64 bits
// fails through ec.
bool parse_number(std::string_view s, uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // Build text may hold a dash, so it is cut off before the dash is looked for: "1.2.3-rc.1+b-7"
  // gives build "b-7", pre-release "rc.1" and then "1.2.3".
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (v.pre_release.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto d1 = text.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  // Exactly two dots must remain; those of the pre-release and build are already gone.
  if (d2 == std::string_view::npos || text.find('.', d2 + 1) != std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, d1), v.major) || !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(text.substr(d2 + 1), v.patch)) {
    return std::nullopt;
  }
  return v;
}

namespace run {

GeneratedContext inner(host::EmbeddedFiles assets) {
  GeneratedContext ctx;
  auto& c = ctx.configuration;
  c.product_name = PRODUCT_NAME;
  c.version = VERSION;
  c.identifier = std::string(platform::BUNDLE_ID);

  c.app.windows = window_definitions();
  c.app.security.asset_protocol_scope = {"$APPDATA/meetings/**"};
  c.app.security.ipc_pattern = "direct";
  c.build.dev_url = "http://localhost:1420/";
  c.build.frontend_dist = "../dist";
  c.bundle.active = true;
  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.extension_settings = nlohmann::json::object();
  // Feed address and key come from endpoints(), so environment overrides reach the updater
  // settings too.
  c.extension_settings["updater"] = {
      {"endpoints", {endpoints().update_feed_template}},
      {"pubkey", endpoints().update_public_key},
      {"windows", {{"installMode", "passive"}}},
  };

  ctx.assets = assets;
  ctx.default_window_icon = default_icon();
  ctx.package_info.name = PRODUCT_NAME;
  auto version = parse_semver(VERSION);
  // Guards edits of VERSION: "1.0" or "1.00.0" would stop the start here instead of yielding a
  // context without a proper version.
  if (!version) throw std::runtime_error("the version constant does not parse");
  ctx.package_info.version = *version;
  ctx.package_info.authors = "tenwick";
  ctx.package_info.description = "Sorvane Dictation";
  ctx.package_info.short_name = "sorvane";
  ctx.ipc_pattern = "direct";
  ctx.authority.window_labels = granted_windows();
  ctx.authority.resolved = resolved_permissions();
  return ctx;
}

}  // namespace run
}  // namespace config
