// The application as the desktop sees it: whether it has a Dock icon.
//
//   app.desktop().application().set_activation_policy(platform::ActivationPolicy::Accessory);
//
// Any thread; the change takes effect at once. Never fails.
#pragma once

#include <string_view>

namespace platform {

enum class ActivationPolicy {
  Regular,    // Dock icon and application menu
  Accessory,  // menu-bar only: no Dock icon
  Prohibited,
};

std::string_view to_string(ActivationPolicy p);

class Application {
 public:
  virtual ~Application() = default;
  virtual void set_activation_policy(ActivationPolicy policy) = 0;
  virtual ActivationPolicy activation_policy() const = 0;
};

}  // namespace platform
