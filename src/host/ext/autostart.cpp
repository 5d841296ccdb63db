/*
 * Checks for the product's launch agent file in the user's home and deletes it on request. Both
 * operations get the path from one helper, so a missing HOME fails them alike before the disk is
 * touched. Every page command is refused; C++ callers reach the operations through the extension
 * the application holds under its name.
 */
#include <system_error>

#include "host/extensions.h"
#include "platform/paths.h"

namespace host {
namespace {

class AutostartImpl final : public AutostartExtension {
 public:
  std::string name() const override { return "autostart"; }

  void handle(App&, const Invocation& call, const std::string&, Responder reply) override {
    reply.error(call.command + " is not available yet.");
  }

  common::Result<bool> is_enabled(App& app) override {
    auto file = agent_file(app);
    if (!file) return file.take_error();
    std::error_code ec;
    // A missing file is no error and answers false; ec reports a lookup that itself failed.
    bool exists = std::filesystem::exists(*file, ec);
    if (ec) return common::Error("launch_agent_unreadable", file->string() + ": " + ec.message());
    return exists;
  }

  common::Status disable(App& app) override {
    auto file = agent_file(app);
    if (!file) return file.take_error();
    std::error_code ec;
    // Removing a file that isn't there sets no error, so disabling twice succeeds.
    std::filesystem::remove(*file, ec);
    if (ec) return common::Error("launch_agent_not_removed", file->string() + ": " + ec.message());
    return common::ok_status();
  }

 private:
  static common::Result<std::filesystem::path> agent_file(App& app) {
    auto home = platform::home_dir();
    if (!home) return common::Error("no_home", "HOME is not set");
    return *home / "Library" / "LaunchAgents" / (app.config().product_name + ".plist");
  }
};

}  // namespace

std::shared_ptr<Extension> autostart_extension() { return std::make_shared<AutostartImpl>(); }

std::shared_ptr<AutostartExtension> autostart_of(App& app) {
  return std::dynamic_pointer_cast<AutostartExtension>(app.extension("autostart"));
}

}  // namespace host
