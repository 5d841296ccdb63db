/*
 * Keeps a table of menu bar items in memory and serves it both to the code that shows items and to
 * the tests that poke at them. Creating an item hands out a growing id and a slot, from which its
 * frame is worked out on demand against the main screen. One mutex guards the table, and it is let
 * go before a click handler runs or the screens are asked. JSON controls are turned into the same
 * click and button calls a test can make directly.
 */
#include "platform/sim/status_bar_sim.h"

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

namespace platform {
namespace sim {
namespace {

constexpr double ITEM_WIDTH = 28;
constexpr double MENU_BAR_HEIGHT = 24;
constexpr double RIGHT_MARGIN = 120;  // clock and system items sit right of ours
// A new item's button: as wide as its slot, the height of the menu bar's
// buttons, flipped like the desktop's controls.
constexpr StatusButton DEFAULT_BUTTON{ITEM_WIDTH, 22, true};

// Shared by the state dump and the record of add_button_subview, so a subview shows the same keys
// in both.
nlohmann::json subview_json(const ButtonSubview& v) {
  return {{"x", v.frame.x},           {"y", v.frame.y},
          {"width", v.frame.width},   {"height", v.frame.height},
          {"layerBacked", v.layer_backed}, {"cornerRadius", v.corner_radius},
          {"backgroundRgb", v.background_rgb}};
}

class SimStatusBarImpl final : public SimStatusBar {
 public:
  SimStatusBarImpl(std::shared_ptr<CallLog> log, std::shared_ptr<Screens> screens)
      : log_(std::move(log)), screens_(std::move(screens)) {}

  common::Result<StatusItemId> create_item(const StatusItemImage& image,
                                           std::function<void(StatusItemClick)> on_click) override {
    std::lock_guard<std::mutex> lock(mu_);
    // The flag is spent by the failure it causes, so the create after it works again. A refused
    // create uses up no id and no slot, and records nothing.
    if (fail_next_) {
      fail_next_ = false;
      return common::Error("status_bar_unavailable", "The menu bar refused the status item.");
    }
    // Ids start at 1, which leaves 0 free for control() to mean "the first item".
    StatusItemId id = next_id_++;
    // Slots are handed out once and not reused: with items in slots 0 and 1, removing the first
    // leaves a gap and the next item goes to slot 2. The braces follow the field order of Item, so
    // the two must change together.
    items_[id] = Item{image, std::move(on_click), slot_++, DEFAULT_BUTTON, {}};
    log_->record("status_bar", {{"call", "create_item"}, {"id", id}, {"widthPx", image.width_px},
                          {"heightPx", image.height_px}, {"template", image.is_template}});
    return id;
  }

  common::Status set_image(StatusItemId id, const StatusItemImage& image) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = items_.find(id);
    if (it == items_.end()) return common::Error("status_item_gone", "The status item no longer exists.");
    it->second.image = image;
    log_->record("status_bar", {{"call", "set_image"}, {"id", id}});
    return common::ok_status();
  }

  void remove_item(StatusItemId id) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Erasing an unknown id does nothing, yet the call is still recorded.
    items_.erase(id);
    log_->record("status_bar", {{"call", "remove_item"}, {"id", id}});
  }

  std::optional<Rect> item_frame(StatusItemId id) const override {
    int slot;
    {
      // Only the slot is needed, so it is copied out and the lock dropped before screens_ is
      // called.
      std::lock_guard<std::mutex> lock(mu_);
      auto it = items_.find(id);
      if (it == items_.end()) return std::nullopt;
      slot = it->second.slot;
    }
    auto main = screens_->main_screen();
    // Without a main screen the frame is placed as if on one 1512 wide with its corner at 0, 0.
    // Slot 0 then starts at 1512 - 120 - 28 = 1364 and slot 1 at 1336, each further item 28 to the
    // left.
    double right = main ? main->frame.x + main->frame.width : 1512;
    double top = main ? main->frame.y : 0;
    return Rect{right - RIGHT_MARGIN - ITEM_WIDTH * (slot + 1), top, ITEM_WIDTH, MENU_BAR_HEIGHT};
  }

  std::optional<StatusButton> button(StatusItemId id) const override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = items_.find(id);
    if (it == items_.end()) return std::nullopt;
    return it->second.button;
  }

  std::vector<ButtonSubview> button_subviews(StatusItemId id) const override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = items_.find(id);
    // An item that is gone gives the same empty list as one without subviews; button() tells more,
    // though it too is empty for an item without a button.
    return it == items_.end() ? std::vector<ButtonSubview>{} : it->second.subviews;
  }

  common::Status add_button_subview(StatusItemId id, const ButtonSubview& view) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = items_.find(id);
    if (it == items_.end()) return common::Error("status_item_gone", "The status item no longer exists.");
    // Reached after set_button() took the button away with std::nullopt; new items start with one.
    if (!it->second.button) return common::Error("no_button", "The status item has no button.");
    it->second.subviews.push_back(view);
    auto j = subview_json(view);
    j["call"] = "add_button_subview";
    j["id"] = id;
    log_->record("status_bar", j);
    return common::ok_status();
  }

  void set_button(StatusItemId id, std::optional<StatusButton> button) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = items_.find(id);
    // An unknown id is passed over silently, which is why control() looks the item up first.
    // Subviews already added stay in the list whatever the new button is.
    if (it != items_.end()) it->second.button = button;
  }

  bool click(StatusItemId id, StatusItemClick click) override {
    std::function<void(StatusItemClick)> handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = items_.find(id);
      if (it == items_.end()) return false;
      // The handler is copied so that it can run after the lock is released. It may then call back
      // into this object, even to remove its own item, without blocking on mu_ or destroying the
      // function being run.
      handler = it->second.on_click;
    }
    // Calling an empty std::function would throw, so an item made without a handler just takes the
    // click and still answers true.
    if (handler) handler(click);
    return true;
  }

  std::optional<StatusItemImage> image_of(StatusItemId id) const override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = items_.find(id);
    if (it == items_.end()) return std::nullopt;
    return it->second.image;
  }

  void fail_next_create() override {
    std::lock_guard<std::mutex> lock(mu_);
    fail_next_ = true;
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    nlohmann::json list = nlohmann::json::array();
    // The map is ordered by id, so items are listed in the order they were created.
    for (const auto& [id, item] : items_) {
      nlohmann::json subviews = nlohmann::json::array();
      for (const auto& v : item.subviews) subviews.push_back(subview_json(v));
      nlohmann::json button = nullptr;
      if (item.button) {
        button = {{"width", item.button->width}, {"height", item.button->height}, {"flipped", item.button->flipped}};
      }
      list.push_back({{"id", id}, {"widthPx", item.image.width_px},
                      {"heightPx", item.image.height_px}, {"template", item.image.is_template},
                      {"button", button}, {"subviews", subviews}});
    }
    return {{"items", list}};
  }

  common::Status control(const nlohmann::json& c) override {
    const std::string action = c.value("action", "");
    if (action == "click") {
      StatusItemClick click;
      // Anything but "right" counts as left, and anything but "down" as up, so a bare click action
      // is a left button release.
      click.button = c.value("button", "left") == "right" ? MouseButton::Right : MouseButton::Left;
      click.state = c.value("state", "up") == "down" ? ButtonState::Down : ButtonState::Up;
      StatusItemId id = c.value("id", StatusItemId{0});
      if (id == 0) {
        // This lock ends with the block, because click() takes the same mutex. With no items the
        // id stays 0, which click() refuses.
        std::lock_guard<std::mutex> lock(mu_);
        if (!items_.empty()) id = items_.begin()->first;
      }
      if (!this->click(id, click)) return common::Error("status_item_gone", "no such status item");
      return common::ok_status();
    }
    if (action == "button") {
      StatusItemId id = c.value("id", StatusItemId{0});
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (id == 0 && !items_.empty()) id = items_.begin()->first;
        if (!items_.count(id)) return common::Error("status_item_gone", "no such status item");
      }
      if (c.value("none", false)) {
        set_button(id, std::nullopt);
      } else {
        // Fields left out come from DEFAULT_BUTTON, not from the button the item has now:
        // {"width": 30} gives 30 by 22, flipped.
        set_button(id, StatusButton{c.value("width", DEFAULT_BUTTON.width), c.value("height", DEFAULT_BUTTON.height),
                                    c.value("flipped", DEFAULT_BUTTON.flipped)});
      }
      return common::ok_status();
    }
    return common::Error("invalid_control", "status_bar takes the actions \"click\" and \"button\"");
  }

 private:
  struct Item {
    StatusItemImage image;
    std::function<void(StatusItemClick)> on_click;
    // Counted from the right, 0 being the rightmost place.
    int slot = 0;
    std::optional<StatusButton> button;
    std::vector<ButtonSubview> subviews;
  };
  const std::shared_ptr<CallLog> log_;
  const std::shared_ptr<Screens> screens_;
  mutable std::mutex mu_;  // guards everything below
  std::map<StatusItemId, Item> items_;
  StatusItemId next_id_ = 1;
  int slot_ = 0;
  bool fail_next_ = false;
};

}  // namespace

std::shared_ptr<SimStatusBar> make_status_bar(std::shared_ptr<CallLog> log, std::shared_ptr<Screens> screens) {
  return std::make_shared<SimStatusBarImpl>(std::move(log), std::move(screens));
}

}  // namespace sim
}  // namespace platform
