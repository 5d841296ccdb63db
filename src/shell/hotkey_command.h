// "sorvane --hotkey <role> press|release|toggle": what a desktop shortcut runs
// where the desktop binds the program's hotkeys itself (a Wayland session
// without the portal's global shortcuts). It tells the running program
// through its single-instance channel (the same user's, checked by the
// socket's peer credentials) and ends; it never starts a program of its own.
// Roles: dictation, command (the Assistant), translate.
//
//   int main(int argc, char** argv) {
//     if (auto code = shell::run_hotkey_command_if_requested(argc, argv)) return *code;
#pragma once

#include <optional>

namespace shell {

// Nothing unless the first argument is "--hotkey"; otherwise the exit code:
// 0 told, 1 no program running (or it did not answer), 2 a wrong command line.
std::optional<int> run_hotkey_command_if_requested(int argc, char** argv);

}  // namespace shell
