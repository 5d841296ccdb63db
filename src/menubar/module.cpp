#include "menubar/module.h"

#include "menubar/tray.h"

namespace menubar {
namespace {

std::vector<ipc::Command> rows() {
  using namespace ipc;
  const Param app = context(Context::App);
  return {
      {"open_settings_window", Run::Sync, {app}, commands::open_settings_window, t::null()},
      {"resize_tray_popover", Run::Sync, {app, arg("width", t::number()), arg("height", t::number())},
       commands::resize_tray_popover, t::null()},
  };
}

}  // namespace

ipc::Module module() { return {.name = "menubar", .commands = rows}; }

}  // namespace menubar
