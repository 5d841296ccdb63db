#include <mutex>

#include "host/extensions.h"
#include "host/main_loop.h"

namespace host {
namespace {

class GlobalShortcutImpl final : public GlobalShortcutExtension,
                                 public std::enable_shared_from_this<GlobalShortcutImpl> {
 public:
  explicit GlobalShortcutImpl(GlobalShortcutHandler handler) : handler_(std::move(handler)) {}

  std::string name() const override { return "global-shortcut"; }

  common::Result<ExtensionStart> start(App& app) override {
    std::lock_guard<std::mutex> lock(mu_);
    app_ = &app;
    desktop_ = app.desktop_handle();
    return ExtensionStart::Continue;
  }

  void handle(App&, const Invocation& call, const std::string&, Responder reply) override {
    // Pages never register system-wide shortcuts; the core owns them.
    reply.error(call.command + " is not available yet.");
  }

  common::Result<platform::Shortcut> parse(std::string_view text) const override {
    auto desktop = started_on();
    if (!desktop) return not_started();
    return desktop->global_shortcuts().parse(text);
  }

  common::Status register_shortcut(const platform::Shortcut& shortcut) override {
    // The facility may deliver on any thread; the handler always runs on the
    // main thread, queued in delivery order.
    // A registration that outlives this extension (a test's application
    // gone) delivers nothing.
    auto desktop = started_on();
    if (!desktop) return not_started();
    std::weak_ptr<GlobalShortcutImpl> weak = weak_from_this();
    return desktop->global_shortcuts().register_shortcut(
        shortcut, [weak](const platform::Shortcut& s, platform::ShortcutState state) {
          post_to_main([weak, s, state] {
            auto self = weak.lock();
            if (!self) return;
            App* app = nullptr;
            GlobalShortcutHandler handler;
            {
              std::lock_guard<std::mutex> lock(self->mu_);
              app = self->app_;
              handler = self->handler_;
            }
            if (app && handler) handler(*app, s, state);
          });
        });
  }

  common::Status unregister_shortcut(const platform::Shortcut& shortcut) override {
    auto desktop = started_on();
    if (!desktop) return not_started();
    return desktop->global_shortcuts().unregister_shortcut(shortcut);
  }

 private:
  // The desktop of the application the extension started in; nothing before.
  std::shared_ptr<platform::Desktop> started_on() const {
    std::lock_guard<std::mutex> lock(mu_);
    return desktop_;
  }
  static common::Error not_started() {
    return common::Error("not_started", "global shortcuts are available once the application has started");
  }

  mutable std::mutex mu_;  // guards app_, desktop_ and handler_
  App* app_ = nullptr;
  std::shared_ptr<platform::Desktop> desktop_;
  GlobalShortcutHandler handler_;
};

}  // namespace

std::shared_ptr<GlobalShortcutExtension> global_shortcut_extension(GlobalShortcutHandler handler) {
  return std::make_shared<GlobalShortcutImpl>(std::move(handler));
}

std::shared_ptr<GlobalShortcutExtension> global_shortcuts_of(App& app) {
  return std::dynamic_pointer_cast<GlobalShortcutExtension>(app.extension("global-shortcut"));
}

}  // namespace host
