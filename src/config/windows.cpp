// The three windows the shell creates at start: the main window, the
// dictation pill and the menu-bar popover, each titled for what it is and
// with a window class of its own that desktop rules can name.
#include "config/generated_context.h"

namespace config {

std::vector<host::WindowDefinition> window_definitions() {
  using host::TitleBarStyle;
  host::WindowDefinition main;
  main.label = "main";
  main.title = "Sorvane";
  main.window_class = "sorvane-main";
  main.width = 1340;
  main.height = 850;
  main.min_width = 1100;
  main.min_height = 720;
  main.center = true;
  main.visible = true;
  main.focus = true;
  main.focusable = true;
  main.decorations = true;
  main.transparent = true;
  main.background_color = std::array<uint8_t, 4>{0, 0, 0, 0};
  main.resizable = true;
  main.always_on_top = false;
  main.skip_taskbar = false;
  main.shadow = true;
  main.hidden_title = true;
  main.title_bar_style = TitleBarStyle::Overlay;
  main.accept_first_mouse = true;
  main.theme = host::Theme::Dark;
  main.drag_drop_enabled = false;  // drops reach the page

  // The pill never becomes the key window, so showing it never takes typing
  // away from the application the user dictates into.
  host::WindowDefinition visualizer;
  visualizer.label = "visualizer";
  visualizer.title = "Sorvane dictation";
  visualizer.role = host::WindowRole::Overlay;
  visualizer.window_class = "sorvane-dictation";
  visualizer.width = 900;
  visualizer.height = 800;
  visualizer.center = false;
  visualizer.visible = true;
  visualizer.focus = true;
  visualizer.focusable = false;
  visualizer.decorations = false;
  visualizer.transparent = true;
  visualizer.resizable = true;
  visualizer.always_on_top = true;
  visualizer.skip_taskbar = false;
  visualizer.shadow = false;
  visualizer.hidden_title = true;
  visualizer.title_bar_style = TitleBarStyle::Visible;
  visualizer.accept_first_mouse = false;
  visualizer.theme = host::Theme::Dark;
  visualizer.drag_drop_enabled = true;

  host::WindowDefinition popover;
  popover.label = "tray-popover";
  popover.title = "Sorvane menu";
  popover.role = host::WindowRole::Popup;
  popover.window_class = "sorvane-menu";
  popover.width = 280;
  popover.height = 316;
  popover.center = false;
  popover.visible = false;
  popover.focus = true;
  popover.focusable = true;
  popover.decorations = false;
  popover.transparent = true;
  popover.resizable = false;
  popover.always_on_top = true;
  popover.skip_taskbar = true;
  popover.shadow = true;
  popover.hidden_title = true;
  popover.title_bar_style = TitleBarStyle::Visible;
  popover.accept_first_mouse = false;
  popover.theme = host::Theme::Dark;
  popover.drag_drop_enabled = true;

  return {main, visualizer, popover};
}

}  // namespace config
