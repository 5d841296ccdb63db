/*
 * Keeps a table from application name to PNG bytes and answers icon lookups from it. Tests fill
 * the table directly or through control(), which decodes the image from base64 and then calls the
 * same install and uninstall. The bytes are not checked to be a PNG.
 */
#include "platform/sim/app_icons_sim.h"

#include <openssl/evp.h>

#include <map>
#include <mutex>

namespace platform::sim {
namespace {

// Standard padded base64; nothing when malformed.
std::optional<std::string> decode_base64(const std::string& text) {
  // Padded base64 comes in groups of four characters, each giving up to three bytes. Empty text
  // passes and decodes to no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes, so its result is too long by the number of "="
  // at the end. "TQ==" gives 3, less 2 for the padding, which leaves the single byte "M".
  size_t padding = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && padding < 2; --i) ++padding;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

class SimAppIconsImpl final : public SimAppIcons {
 public:
  explicit SimAppIconsImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  std::optional<std::string> png_icon(std::string_view name) override {
    // Recorded before the lookup, so requests for icons that are not installed show up too.
    log_->record("app_icons", {{"call", "png_icon"}, {"name", name}});
    std::lock_guard lock(mu_);
    auto it = icons_.find(std::string(name));
    if (it == icons_.end()) return std::nullopt;
    return it->second;
  }

  void install(const std::string& name, std::string png) override {
    std::lock_guard lock(mu_);
    icons_[name] = std::move(png);
  }

  void uninstall(const std::string& name) override {
    std::lock_guard lock(mu_);
    icons_.erase(name);
  }

  nlohmann::json state() override {
    std::lock_guard lock(mu_);
    nlohmann::json names = nlohmann::json::array();
    // The dump gives the names alone, in the map's sorted order.
    for (const auto& [name, png] : icons_) names.push_back(name);
    return {{"installed", names}};
  }

  common::Status control(const nlohmann::json& c) override {
    const std::string action = c.value("action", "");
    // Both actions need the name, so it is checked before the action is.
    if (!c.contains("name") || !c["name"].is_string()) return common::Error("invalid_control", "an icon control names its application");
    const std::string name = c["name"].get<std::string>();
    if (action == "uninstall") {
      // Removing a name that is not installed also succeeds.
      uninstall(name);
      return common::ok_status();
    }
    if (action != "install") return common::Error("invalid_control", "app_icons takes install and uninstall");
    if (!c.contains("pngBase64") || !c["pngBase64"].is_string()) {
      return common::Error("invalid_control", "install carries pngBase64");
    }
    auto png = decode_base64(c["pngBase64"].get<std::string>());
    if (!png) return common::Error("invalid_control", "pngBase64 is not base64");
    install(name, std::move(*png));
    return common::ok_status();
  }

 private:
  const std::shared_ptr<CallLog> log_;
  std::mutex mu_;  // guards icons_
  std::map<std::string, std::string> icons_;
};

}  // namespace

std::shared_ptr<SimAppIcons> make_app_icons(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimAppIconsImpl>(std::move(log));
}

}  // namespace platform::sim
