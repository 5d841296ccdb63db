/*
 * Shows a status icon on the desktop panel by publishing one StatusNotifierItem object per icon on
 * the session bus. SniStatusBar decodes the PNG, opens a bus loop for the new Item, starts it and
 * then files it under an id. The panel pulls the picture through the IconPixmap property, so a
 * change to the icon or its overlays emits NewIcon to make the panel ask again. Clicks arrive as
 * method calls and are handed to the program through the loop's deferral. An Item's mutable state
 * is touched under its loop's lock, while the id map has a mutex of its own.
 */
#include "platform/desktop/backends.h"

#include <png.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "common/log.h"
#include "platform/desktop/bus_loop.h"

namespace platform {

namespace {

constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
// Both the bus name to call and the interface name; on_owner_changed also compares against it to
// notice a watcher starting.
constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
// The button's size in points, as the rest of the program reasons about it.
constexpr double BUTTON_POINTS = 22;
// The glyph colour of a template image on the (dark) panel.
constexpr uint8_t TEMPLATE_GREY = 0xF0;
// Calls to the watcher are answered at once or not at all.
constexpr uint64_t WATCHER_CALL_TIMEOUT_US = 2'000'000;

// Rows are packed without padding, so argb holds width * height * 4 bytes. A width of 0 stands for
// "no picture", which append_pixmap sends as an empty array.
struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> argb;  // A, R, G, B per pixel: network byte order, as the protocol wants
};

// Uses libpng's two-step API: the first call reads the header and fills in the size, the second
// writes the pixels. Callers decode before they change any state, so a bad PNG leaves the current
// icon as it was.
common::Result<Pixmap> decode(const StatusItemImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, image.png.data(), image.png.size())) {
    return common::Error("status_bar_unavailable", std::string("the status icon is not a PNG: ") + png.message);
  }
  // Has to be set before PNG_IMAGE_SIZE, which derives the buffer size from it: four bytes per
  // pixel, so a 22 x 22 icon needs 1936 bytes.
  png.format = PNG_FORMAT_ARGB;
  Pixmap out;
  out.width = static_cast<int>(png.width);
  out.height = static_cast<int>(png.height);
  out.argb.resize(PNG_IMAGE_SIZE(png));
  // A row stride of 0 asks for tightly packed rows, the layout that paint() and the bus message
  // count on.
  if (!png_image_finish_read(&png, nullptr, out.argb.data(), 0, nullptr)) {
    png_image_free(&png);
    return common::Error("status_bar_unavailable", std::string("the status icon did not decode: ") + png.message);
  }
  if (image.is_template) {
    // Only the three colour bytes are replaced. The alpha byte at i stays, and it alone carries
    // the glyph's shape.
    for (size_t i = 0; i + 3 < out.argb.size(); i += 4) {
      out.argb[i + 1] = out.argb[i + 2] = out.argb[i + 3] = TEMPLATE_GREY;
    }
  }
  return out;
}

// Paints a view given in button points (flipped: y from the top) onto the pixmap.
void paint(Pixmap& p, const ButtonSubview& view) {
  // Pixels per point, taken from the width and used for both axes: a 44 pixel wide icon gives 2,
  // so a view at x = 3 points starts at pixel 6.
  const double s = p.width / BUTTON_POINTS;
  const double x0 = view.frame.x * s, y0 = view.frame.y * s;
  const double w = view.frame.width * s, h = view.frame.height * s;
  // Capped at half of each side so opposite corners cannot overlap. At scale 2, a 4 x 4 point view
  // with radius 10 gets min(20, 4, 4) = 4 and comes out as a circle.
  const double r = std::min({view.corner_radius * s, w / 2, h / 2});
  // The bounds are clipped to the pixmap, so a view that hangs over an edge is cut off there
  // instead of writing outside the buffer.
  for (int y = std::max(0, static_cast<int>(y0)); y < std::min(p.height, static_cast<int>(std::ceil(y0 + h))); ++y) {
    for (int x = std::max(0, static_cast<int>(x0)); x < std::min(p.width, static_cast<int>(std::ceil(x0 + w))); ++x) {
      // Pixel centre inside the rounded rectangle?
      const double px = x + 0.5, py = y + 0.5;
      // Distance from the pixel centre to the rectangle inset by r, zero when level with it. For
      // an 8 x 8 pixel view at the origin with r = 4, pixel (0,0) has dx = dy = 3.5 and 24.5 > 16,
      // so it is skipped; pixel (1,1) gives 12.5 and is painted. The 1e-9 absorbs rounding on the
      // boundary.
      const double dx = std::max({x0 + r - px, 0.0, px - (x0 + w - r)});
      const double dy = std::max({y0 + r - py, 0.0, py - (y0 + h - r)});
      if (dx * dx + dy * dy > r * r + 1e-9) continue;
      uint8_t* px_at = &p.argb[(static_cast<size_t>(y) * p.width + x) * 4];
      // The pixel is overwritten as fully opaque with no blending, so a later view covers an
      // earlier one.
      px_at[0] = 0xFF;
      // The casts keep the low byte: 0x3366CC gives 0x33 after the shift by 16, 0x66 after 8, and
      // 0xCC unshifted.
      px_at[1] = static_cast<uint8_t>(view.background_rgb >> 16);
      px_at[2] = static_cast<uint8_t>(view.background_rgb >> 8);
      px_at[3] = static_cast<uint8_t>(view.background_rgb);
    }
  }
}

// One published icon with a bus loop of its own. Since each Item has its own connection, all of
// them can use the same object path; what tells them apart is the bus name in service_.
class Item {
 public:
  // Process id and item id together keep the bus name unique: process 4321 with item 2 requests
  // org.kde.StatusNotifierItem-4321-2.
  Item(StatusItemId id, std::unique_ptr<BusLoop> loop, Pixmap icon, std::function<void(StatusItemClick)> on_click)
      : loop_(std::move(loop)), icon_(std::move(icon)), on_click_(std::move(on_click)),
        service_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(id)) {}

  ~Item() {
    // Both slots pass this to their callbacks, so they are dropped under the loop's lock before
    // the members go away. Unreferencing a null slot does nothing, which covers a start() that
    // stopped early.
    loop_->with([this](sd_bus*) {
      sd_bus_slot_unref(vtable_slot_);
      sd_bus_slot_unref(watcher_slot_);
    });
  }

  // Each step runs only if the one before succeeded, and r keeps the first negative errno. Finding
  // no watcher is not a failure here: registration is asynchronous and its outcome goes to
  // on_registered.
  common::Status start() {
    const int r = loop_->with([this](sd_bus* bus) {
      sd_bus_set_method_call_timeout(bus, WATCHER_CALL_TIMEOUT_US);
      // The object is added before the name is requested, so whoever sees the name can already
      // read the properties.
      int r = sd_bus_add_object_vtable(bus, &vtable_slot_, ITEM_PATH, ITEM_INTERFACE, vtable(), this);
      if (r >= 0) r = sd_bus_request_name(bus, service_.c_str(), 0);
      if (r >= 0) {
        // Subscribed before the first registration, so a watcher that starts in between is still
        // noticed.
        r = sd_bus_match_signal(bus, &watcher_slot_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameOwnerChanged", &Item::on_owner_changed, this);
      }
      if (r >= 0) register_with_watcher(bus);
      return r;
    });
    if (r < 0) {
      return common::Error("status_bar_unavailable",
                           std::string("the status item could not be published: ") + std::strerror(-r));
    }
    loop_->start();
    return common::ok_status();
  }

  // Decoding happens outside the lock. Only the base icon is swapped; the subviews stay and are
  // painted over the new picture at the next read.
  common::Status set_image(const StatusItemImage& image) {
    auto decoded = decode(image);
    if (!decoded) return decoded.take_error();
    loop_->with([&](sd_bus* bus) {
      // NewIcon carries no data, so the new icon must be in place before the signal prompts the
      // panel to read IconPixmap.
      icon_ = std::move(*decoded);
      sd_bus_emit_signal(bus, ITEM_PATH, ITEM_INTERFACE, "NewIcon", "");
    });
    return common::ok_status();
  }

  common::Status add_subview(const ButtonSubview& view) {
    loop_->with([&](sd_bus* bus) {
      subviews_.push_back(view);
      sd_bus_emit_signal(bus, ITEM_PATH, ITEM_INTERFACE, "NewIcon", "");
    });
    return common::ok_status();
  }

  std::vector<ButtonSubview> subviews() {
    // Returns a copy, so the caller can use the list after the lock is released.
    return loop_->with([this](sd_bus*) { return subviews_; });
  }

  // The position is inferred from the last click, taken as the centre of the button: a click at
  // (1000, 12) gives x = 989, y = 1 and a size of 22 x 22. Before the first click there is no
  // answer.
  std::optional<Rect> frame() {
    return loop_->with([this](sd_bus*) -> std::optional<Rect> {
      if (!last_click_) return std::nullopt;
      return Rect{last_click_->first - BUTTON_POINTS / 2, last_click_->second - BUTTON_POINTS / 2, BUTTON_POINTS,
                  BUTTON_POINTS};
    });
  }

 private:
  static const sd_bus_vtable* vtable() {
    // Static because sd-bus keeps a pointer to the table. The CONST flag tells clients they may
    // cache a value for good, so a property that starts to change needs another flag, as
    // IconPixmap has.
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Category", "s", &Item::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Id", "s", &Item::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Title", "s", &Item::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Status", "s", &Item::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconName", "s", &Item::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("OverlayIconName", "s", &Item::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("AttentionIconName", "s", &Item::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("WindowId", "i", &Item::get_window_id, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("ItemIsMenu", "b", &Item::get_is_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconPixmap", "a(iiay)", &Item::get_pixmap, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
        SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", &Item::get_tooltip, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("Activate", "ii", "", &Item::on_activate, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SecondaryActivate", "ii", "", &Item::on_secondary, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("ContextMenu", "ii", "", &Item::on_context_menu, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Scroll", "is", "", &Item::on_scroll, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("NewIcon", "", 0),
        SD_BUS_SIGNAL("NewStatus", "s", 0),
        SD_BUS_VTABLE_END,
    };
    return table;
  }

  // Property getters and method handlers run on the loop's thread, with its
  // lock held.
  static int get_text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                      sd_bus_error*) {
    // Serves every property of type "s" in the table. A newly added one falls into the last arm
    // until it gets a case of its own.
    const std::string_view p = property;
    const char* value = p == "Category" ? "ApplicationStatus"
                        : p == "Id"     ? "sorvane"
                        : p == "Title"  ? "Sorvane"
                        : p == "Status" ? "Active"
                                        : "";
    return sd_bus_message_append(reply, "s", value);
  }
  static int get_window_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                           sd_bus_error*) {
    return sd_bus_message_append(reply, "i", 0);
  }
  static int get_is_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                         sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 0);
  }
  // The outer array is opened and closed even without a picture, because the property's signature
  // demands an array, if only an empty one. After a failed step, r stays negative and the
  // remaining steps are skipped.
  static int append_pixmap(sd_bus_message* reply, const Pixmap& p) {
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    if (r >= 0 && p.width > 0) {
      r = sd_bus_message_open_container(reply, 'r', "iiay");
      if (r >= 0) r = sd_bus_message_append(reply, "ii", p.width, p.height);
      if (r >= 0) r = sd_bus_message_append_array(reply, 'y', p.argb.data(), p.argb.size());
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }
  static int get_pixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                        sd_bus_error*) {
    auto* item = static_cast<Item*>(self);
    // The overlays go onto a copy made for each read, in the order they were added. Painting into
    // icon_ itself would bake them in and repeat them at every read.
    Pixmap shown = item->icon_;
    for (const auto& view : item->subviews_) paint(shown, view);
    return append_pixmap(reply, shown);
  }
  static int get_tooltip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                         sd_bus_error*) {
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(reply, "s", "");
    if (r >= 0) r = append_pixmap(reply, Pixmap{});
    if (r >= 0) r = sd_bus_message_append(reply, "ss", "Sorvane", "Hold the hotkey and speak");
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }

  // Shared by the three click methods. Besides reporting the click it records the position, the
  // sole source for frame(). A negative return makes sd-bus answer the caller with an error.
  int clicked(sd_bus_message* m, MouseButton button) {
    int x = 0, y = 0;
    const int r = sd_bus_message_read(m, "ii", &x, &y);
    if (r < 0) return r;
    last_click_ = std::make_pair(static_cast<double>(x), static_cast<double>(y));
    // A click on a panel is one action: the button goes down and comes up.
    // The program hears of it outside the loop's lock.
    if (on_click_) {
      // The closure holds its own copy of the callback and no pointer to the Item, so it stays
      // valid if the item is removed before it runs.
      loop_->defer([on_click = on_click_, button] {
        on_click({button, ButtonState::Down});
        on_click({button, ButtonState::Up});
      });
    }
    return sd_bus_reply_method_return(m, "");
  }
  static int on_activate(sd_bus_message* m, void* self, sd_bus_error*) {
    return static_cast<Item*>(self)->clicked(m, MouseButton::Left);
  }
  // Reported as a left click, so the program hears of just two buttons: left here and from
  // Activate, right from ContextMenu.
  static int on_secondary(sd_bus_message* m, void* self, sd_bus_error*) {
    return static_cast<Item*>(self)->clicked(m, MouseButton::Left);
  }
  static int on_context_menu(sd_bus_message* m, void* self, sd_bus_error*) {
    return static_cast<Item*>(self)->clicked(m, MouseButton::Right);
  }
  // Scrolling is acknowledged and ignored; without the method the panel would get an error back.
  static int on_scroll(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

  static int on_owner_changed(sd_bus_message* m, void* self, sd_bus_error*) {
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    // The match delivers owner changes for all bus names, hence the filter. An empty new owner
    // means the name was given up; only a watcher that has just appeared, such as after a panel
    // restart, needs the item registered again.
    if (name != nullptr && std::string_view(name) == WATCHER && new_owner != nullptr && *new_owner != '\0') {
      static_cast<Item*>(self)->register_with_watcher(sd_bus_message_get_bus(m));
    }
    return 0;
  }

  static int on_registered(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* item = static_cast<Item*>(self);
    const sd_bus_error* e = sd_bus_message_get_error(m);
    // A missing watcher is logged once per item, however often registration fails, while each
    // success is logged. Nothing is retried here; the next attempt comes from on_owner_changed.
    if (e != nullptr && !item->told_no_watcher_) {
      item->told_no_watcher_ = true;
      common::log_err("Tray", std::string("no panel shows the status icon yet (") + (e->name ? e->name : "error") +
                                  "); it appears when one starts");
    } else if (e == nullptr) {
      common::log_out("Tray", "the status icon is registered with the panel");
    }
    return 0;
  }

  // With the loop's lock held.
  void register_with_watcher(sd_bus* bus) {
    // Asynchronous, so the loop's lock is not held while waiting for the watcher's answer.
    sd_bus_call_method_async(bus, nullptr, WATCHER, WATCHER_PATH, WATCHER, "RegisterStatusNotifierItem",
                             &Item::on_registered, this, "s", service_.c_str());
  }

  const std::unique_ptr<BusLoop> loop_;
  // Guarded by the loop's lock.
  Pixmap icon_;
  std::vector<ButtonSubview> subviews_;
  // Where the last click landed, as sent by the panel; unset until the first one.
  std::optional<std::pair<double, double>> last_click_;
  bool told_no_watcher_ = false;
  sd_bus_slot* vtable_slot_ = nullptr;
  sd_bus_slot* watcher_slot_ = nullptr;

  const std::function<void(StatusItemClick)> on_click_;
  const std::string service_;
};

// mutex_ guards the id map and counter. create_item takes the loop's lock while holding it, so
// code that runs under a loop's lock must not call back into this class; the other calls release
// mutex_ before they use the Item.
class SniStatusBar final : public StatusBar {
 public:
  common::Result<StatusItemId> create_item(const StatusItemImage& image,
                                           std::function<void(StatusItemClick)> on_click) override {
    auto decoded = decode(image);
    if (!decoded) return decoded.take_error();
    std::string why_not;
    auto loop = BusLoop::open(BusLoop::Bus::Session, &why_not);
    if (!loop) return common::Error("status_bar_unavailable", why_not);
    std::lock_guard lock(mutex_);
    // Ids start at 1 and are not reused; a failed start still uses one up.
    const StatusItemId id = ++last_id_;
    auto item = std::make_shared<Item>(id, std::move(loop), std::move(*decoded), std::move(on_click));
    // The item is filed only after it started, so a failure drops it here and find() never sees
    // it.
    if (auto st = item->start(); !st) return st.take_error();
    items_.emplace(id, std::move(item));
    return id;
  }

  common::Status set_image(StatusItemId id, const StatusItemImage& image) override {
    auto item = find(id);
    if (!item) return common::Error("status_item_gone", "no such status item");
    return item->set_image(image);
  }

  void remove_item(StatusItemId id) override {
    // Declared outside the locked block so that the Item's destructor, which takes the loop's
    // lock, runs after mutex_ is released. If another call still holds the item from find(), it
    // lives until that call ends.
    std::shared_ptr<Item> gone;
    {
      std::lock_guard lock(mutex_);
      auto it = items_.find(id);
      if (it == items_.end()) return;
      gone = std::move(it->second);
      items_.erase(it);
    }
  }

  // Empty both for an unknown id and for an item that has not been clicked yet.
  std::optional<Rect> item_frame(StatusItemId id) const override {
    auto item = find(id);
    return item ? item->frame() : std::nullopt;
  }

  std::optional<StatusButton> button(StatusItemId id) const override {
    if (!find(id)) return std::nullopt;
    return StatusButton{BUTTON_POINTS, BUTTON_POINTS, true};
  }

  std::vector<ButtonSubview> button_subviews(StatusItemId id) const override {
    auto item = find(id);
    return item ? item->subviews() : std::vector<ButtonSubview>{};
  }

  common::Status add_button_subview(StatusItemId id, const ButtonSubview& view) override {
    auto item = find(id);
    if (!item) return common::Error("status_item_gone", "no such status item");
    return item->add_subview(view);
  }

 private:
  // Hands out shared ownership, so an item removed by another thread stays alive while the caller
  // uses it.
  std::shared_ptr<Item> find(StatusItemId id) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
  }

  mutable std::mutex mutex_;
  StatusItemId last_id_ = 0;
  std::map<StatusItemId, std::shared_ptr<Item>> items_;
};

}  // namespace

// Only checks that a session bus can be reached, then closes that connection; each item opens its
// own later. A missing panel does not matter here, since items register whenever a watcher
// appears.
std::shared_ptr<StatusBar> desktop::sni_status_bar(std::string* why_not) {
  sd_bus* probe = nullptr;
  if (const int r = sd_bus_open_user(&probe); r < 0) {
    if (why_not) *why_not = std::string("no session bus: ") + std::strerror(-r);
    return nullptr;
  }
  sd_bus_flush_close_unref(probe);
  return std::make_shared<SniStatusBar>();
}

}  // namespace platform
