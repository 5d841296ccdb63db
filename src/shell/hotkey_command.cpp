/*
 * Checks a "--hotkey" command line and passes it to the running instance, turning the outcome into
 * an exit code, or into nothing when the flag is absent.
 */
#include "shell/hotkey_command.h"

#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "host/single_instance.h"
#include "platform/paths.h"
#include "shell/events.h"

namespace shell {

std::optional<int> run_hotkey_command_if_requested(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != HOTKEY_FLAG) return std::nullopt;
  const auto one_of = [](std::string_view v, std::initializer_list<std::string_view> allowed) {
    for (auto a : allowed) {
      if (v == a) return true;
    }
    return false;
  };
  // The count is tested first, so argv[2] and argv[3] are read only when both exist; an extra
  // word, as in "sorvane --hotkey command press now", also gives 2.
  if (argc != 4 || !one_of(argv[2], {"dictation", "command", "translate"}) ||
      !one_of(argv[3], {"press", "release", "toggle"})) {
    common::write_err_line("usage: sorvane --hotkey dictation|command|translate press|release|toggle");
    return 2;
  }
  const std::vector<std::string> args(argv, argv + argc);
  auto told = host::tell_running_instance(std::string(platform::BUNDLE_ID), args);
  if (!told) {
    // Only "not_running" gets wording of its own; other errors print their message.
    common::write_err_line(told.error().code == "not_running" ? std::string("Sorvane is not running.")
                                                              : told.error().message);
    return 1;
  }
  return 0;
}

}  // namespace shell
