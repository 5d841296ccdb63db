// Process entry. The same executable is either the menu-bar application, the
// hotkey command a desktop shortcut runs, or, when its first argument is one
// of the helper flags, the supervisor of one local model server, the converter
// of one meeting recording or one request of the update check; those checks
// therefore come before anything else.
#include "meeting_audio/aac_converter.h"
#include "offline/worker_supervisor.h"
#include "shell/hotkey_command.h"
#include "shell/lib.h"
#include "updater/check_process.h"

int main(int argc, char** argv) {
  // A desktop shortcut's hotkey command only tells the running program.
  if (auto code = shell::run_hotkey_command_if_requested(argc, argv)) return *code;
  offline::worker_supervisor::run_if_requested(argc, argv);
  meeting_audio::aac_converter::run_if_requested(argc, argv);
  updater::check_process::run_if_requested(argc, argv);
  return shell::run(argc, argv);
}
