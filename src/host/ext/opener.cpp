// "opener": web addresses in the system's browser. The permission set has
// already limited the addresses a page may pass (mailto:, tel:, http://,
// https://) before a call reaches this extension.
#include "host/extensions.h"
#include "host/runtime.h"
#include "platform/url_opener.h"

namespace host {
namespace {

class Opener final : public Extension {
 public:
  std::string name() const override { return "opener"; }

  void handle(App& app, const Invocation& call, const std::string& command, Responder reply) override {
    if (command != "open_url") {
      reply.error(call.command + " is not available yet.");
      return;
    }
    const auto& args = call.args;
    if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
      reply.error("invalid argument \"url\" for command " + call.command + ": expected a string");
      return;
    }
    // The system's opener may take a few seconds to report: not on the main thread.
    runtime::spawn_blocking([desktop = app.desktop_handle(), url = args["url"].get<std::string>(), reply = std::move(reply)] {
      auto st = desktop->url_opener().open_url(url);
      if (!st) return reply.error(st.error().message);
      reply.ok(nullptr);
    });
  }
};

}  // namespace

std::shared_ptr<Extension> opener_extension() { return std::make_shared<Opener>(); }

}  // namespace host
