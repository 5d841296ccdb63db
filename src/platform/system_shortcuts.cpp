/*
 * Supplies the shortcut source for a desktop that cannot be read: its overrides answer false or
 * nothing, and the inherited defaults report no desktop shortcuts and no holder.
 */
#include "platform/system_shortcuts.h"

namespace platform {
namespace {

class UnreadSystemShortcuts final : public SystemShortcuts {
 public:
  bool known() const override { return false; }
  std::optional<std::string> product_version() const override { return std::nullopt; }
  std::optional<std::string> symbolic_hotkeys_export() const override { return std::nullopt; }
  bool application_installed(std::string_view) const override { return false; }
};

}  // namespace

std::shared_ptr<SystemShortcuts> unread_system_shortcuts() { return std::make_shared<UnreadSystemShortcuts>(); }

}  // namespace platform
