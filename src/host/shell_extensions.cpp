/*
 * Answers page commands about the program and its windows, and supplies the default application
 * menu together with the actions of its items. Each handler compares the command with known names
 * and returns at the first match, so the closing error is reached only when nothing matched. The
 * menu JSON doubles as the list of known items: choosing an item runs its own branch first and
 * otherwise looks the text up there.
 */
#include "host/shell_extensions.h"

#include <nlohmann/json.hpp>

#include "host/window.h"

namespace host {
namespace {

class AppExtension final : public Extension {
 public:
  std::string name() const override { return "app"; }
  void handle(App& app, const Invocation& call, const std::string& command, Responder reply) override {
    if (command == "version") return reply.ok(app.config().version);
    if (command == "name") return reply.ok(app.config().product_name);
    if (command == "identifier") return reply.ok(app.config().identifier);
    reply.error("command " + call.command + " not found");
  }
};

// Window operations a page may ask for its own window (or, with "label", for
// another; the permission set decides who may). Answers null or the value.
class WindowExtension final : public Extension {
 public:
  std::string name() const override { return "window"; }
  void handle(App&, const Invocation& call, const std::string& command, Responder reply) override {
    // The calling window is the default target; a "label" that is not a string is ignored and
    // leaves it so.
    std::string label = call.window;
    if (call.args.is_object() && call.args.contains("label") && call.args["label"].is_string()) {
      label = call.args["label"].get<std::string>();
    }
    auto w = get_window(label);
    // Checked before the command, so even an unknown command answers this error when the window is
    // gone.
    if (!w) return reply.error("window not found");
    // Both lambdas hold `reply` by reference and must run before handle returns.
    auto done = [&](const common::Status& st) {
      if (st) reply.ok(nullptr); else reply.error(st.error().message);
    };
    auto answer = [&](const common::Result<bool>& r) {
      // The test asks whether the query succeeded, not what it found: a hidden window answers ok
      // with false.
      if (r) reply.ok(*r); else reply.error(r.error().message);
    };
    // Without a "value" this is null, which fails each type check below, so set_title without one
    // ends in the "not found" error.
    const nlohmann::json value =
        call.args.is_object() && call.args.contains("value") ? call.args["value"] : nlohmann::json();
    if (command == "start_dragging") return done(w->start_dragging());
    if (command == "show") return done(w->show());
    if (command == "hide") return done(w->hide());
    if (command == "set_focus") return done(w->set_focus());
    if (command == "close") return done(w->close());
    if (command == "minimize") return done(w->minimize());
    if (command == "unminimize") return done(w->unminimize());
    if (command == "center") return done(w->center());
    if (command == "is_visible") return answer(w->is_visible());
    if (command == "is_minimized") return answer(w->is_minimized());
    if (command == "is_focused") return answer(w->is_focused());
    if (command == "inner_size") {
      auto snap = w->snapshot();
      if (!snap) return reply.error(snap.error().message);
      return reply.ok({{"width", snap->size.width}, {"height", snap->size.height}});
    }
    if (command == "set_size" && value.is_object()) {
      // A missing member counts as 0: {"width": 800} asks for 800 by 0.
      return done(w->set_size({value.value("width", 0.0), value.value("height", 0.0)}));
    }
    if (command == "set_position" && value.is_object()) {
      return done(w->set_position({value.value("x", 0.0), value.value("y", 0.0)}));
    }
    if (command == "set_title" && value.is_string()) return done(w->set_title(value.get<std::string>()));
    if (command == "set_always_on_top" && value.is_boolean()) return done(w->set_always_on_top(value.get<bool>()));
    if (command == "set_ignore_cursor_events" && value.is_boolean()) {
      return done(w->set_ignore_cursor_events(value.get<bool>()));
    }
    reply.error("command " + call.command + " not found");
  }
};

}  // namespace

// Neither class keeps state, so every call can build fresh instances.
std::vector<std::shared_ptr<Extension>> core_extensions() {
  return {std::make_shared<AppExtension>(), std::make_shared<WindowExtension>()};
}

nlohmann::json standard_menu_json() {
  // Menus without entries carry an explicit empty array, so "items" can be walked the same way in
  // each menu.
  return nlohmann::json::array({
      {{"title", "App"}, {"items", {"About", "Services", "Hide", "Hide Others", "Quit"}}},
      {{"title", "File"}, {"items", {"Close Window"}}},
      {{"title", "Edit"}, {"items", {"Undo", "Redo", "Cut", "Copy", "Paste", "Select All"}}},
      {{"title", "View"}, {"items", {"Full Screen"}}},
      {{"title", "Window"}, {"items", nlohmann::json::array()}},
      {{"title", "Help"}, {"items", nlohmann::json::array()}},
  });
}

// True means the item is known, not that its action succeeded, since window errors are dropped.
// Menu titles don't count: "Undo" gives true, "Edit" false.
bool choose_menu_item(App& app, const std::string& item) {
  if (item == "Quit") {
    app.exit(0);
    return true;
  }
  if (item == "Hide") {
    for (const auto& label : window_labels()) {
      if (auto w = get_window(label)) (void)w->hide();  // a window gone meanwhile needs no hiding
    }
    return true;
  }
  if (item == "Close Window") {
    for (const auto& label : window_labels()) {
      auto w = get_window(label);
      // A window that is gone counts as unfocused, and one whose focus query fails is left open.
      auto focused = w ? w->is_focused() : common::Result<bool>(false);
      if (w && focused && *focused) (void)w->close();
    }
    return true;
  }
  // An item added to the menu is accepted here without any action until it gets a branch above.
  for (const auto& menu : standard_menu_json()) {
    for (const auto& i : menu["items"]) {
      if (i == item) return true;  // the others act on the focused page only
    }
  }
  return false;
}

}  // namespace host
