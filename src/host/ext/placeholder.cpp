/*
 * Builds an extension that has a name but no function: every command is answered with an error
 * naming it, so the page's call ends instead of waiting.
 */
#include "host/extensions.h"

namespace host {
namespace {

class Placeholder final : public Extension {
 public:
  explicit Placeholder(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  void handle(App&, const Invocation& call, const std::string&, Responder reply) override {
    reply.error(call.command + " is not available yet.");
  }

 private:
  std::string name_;
};

}  // namespace

std::shared_ptr<Extension> placeholder_extension(std::string name) {
  return std::make_shared<Placeholder>(std::move(name));
}

}  // namespace host
