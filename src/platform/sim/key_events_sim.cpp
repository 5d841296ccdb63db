/*
 * Accepts key strokes, keeps the ones that succeed and plays the part of the application in front
 * when one of them is a copy command. post picks success or failure from the step set with
 * fail_at, puts the current selection on the simulated pasteboard if the stroke asks for a copy,
 * and logs the outcome. Tests steer it through the setters or through control, which ends in the
 * same setters.
 */
#include "platform/sim/key_events_sim.h"

#include <mutex>

namespace platform {
namespace sim {
namespace {

class SimKeyEventsImpl final : public SimKeyEvents {
 public:
  SimKeyEventsImpl(std::shared_ptr<CallLog> log, std::shared_ptr<SimPasteboard> pasteboard)
      : log_(std::move(log)), pasteboard_(std::move(pasteboard)) {}

  common::Status post(const KeyStroke& stroke) override {
    std::optional<std::string> failed;
    std::optional<std::string> copied;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // With nothing set, fail_at_ compares unequal to each name and the stroke passes; an unknown
      // step name has the same effect. With "keydown alloc" a down stroke fails while its up
      // stroke is still posted.
      if (fail_at_ == "CGEventSource" || (stroke.down && fail_at_ == "keydown alloc") ||
          (!stroke.down && fail_at_ == "keyup alloc")) {
        failed = fail_at_;
      } else {
        posted_.push_back(stroke);
        // Only a posted stroke can copy, as the failing branch never sets `copied`. The flag is
        // tested as a bit, so Command together with other modifiers counts too.
        if (stroke.down && stroke.virtual_key == key_code::C && (stroke.flags & key_flag::COMMAND)) copied = selection_;
      }
    }
    // The frontmost application serves the copy.
    if (copied && pasteboard_) {
      pasteboard_->take_by_other_application({{std::string(pasteboard_type::PLAIN_TEXT), *copied}});
    }
    log_->record("key_events", {{"call", "post"},
                                {"key", stroke.virtual_key},
                                {"flags", stroke.flags},
                                {"down", stroke.down},
                                {"posted", !failed.has_value()}});
    if (failed) return common::Error("key_event_failed", *failed);
    return common::ok_status();
  }

  std::string method() const override { return "CGEvent"; }

  void fail_at(std::optional<std::string> step) override {
    std::lock_guard<std::mutex> lock(mu_);
    fail_at_ = std::move(step);
  }

  std::vector<KeyStroke> posted() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return posted_;
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    return {{"failAt", fail_at_ ? nlohmann::json(*fail_at_) : nlohmann::json(nullptr)},
            {"posted", posted_.size()},
            {"selection", selection_ ? nlohmann::json(*selection_) : nlohmann::json(nullptr)}};
  }

  void set_selection(std::optional<std::string> text) override {
    std::lock_guard<std::mutex> lock(mu_);
    selection_ = std::move(text);
  }

  common::Status control(const nlohmann::json& c) override {
    const auto text_or_null = [&](const char* key) {
      auto it = c.find(key);
      return it != c.end() && (it->is_null() || it->is_string());
    };
    const bool has_fail = text_or_null("failAt");
    const bool has_selection = text_or_null("selection");
    // Both keys are checked before either is applied: failAt null with selection 5 is refused as a
    // whole, and the earlier step stays set. A key present with the wrong type is an error, and so
    // is a control with neither key.
    if ((!has_fail && c.contains("failAt")) || (!has_selection && c.contains("selection")) ||
        (!has_fail && !has_selection)) {
      return common::Error("invalid_control",
                           "the key_events control sets failAt (a step name or null) or selection (a text or null)");
    }
    const auto value = [&](const char* key) {
      const auto& v = c.at(key);
      return v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>());
    };
    if (has_fail) fail_at(value("failAt"));
    if (has_selection) set_selection(value("selection"));
    return common::ok_status();
  }

 private:
  const std::shared_ptr<CallLog> log_;
  // May be null, which is the default in the header; a copy then changes nothing.
  const std::shared_ptr<SimPasteboard> pasteboard_;
  mutable std::mutex mu_;  // guards the members below
  std::optional<std::string> fail_at_;
  std::vector<KeyStroke> posted_;
  std::optional<std::string> selection_;
};

}  // namespace

std::shared_ptr<SimKeyEvents> make_key_events(std::shared_ptr<CallLog> log, std::shared_ptr<SimPasteboard> pasteboard) {
  return std::make_shared<SimKeyEventsImpl>(std::move(log), std::move(pasteboard));
}

}  // namespace sim
}  // namespace platform
