// Process entry. The same executable is either the menu-bar application or,
// when its first argument is one of the helper flags, the supervisor of one
// local model server or the converter of one meeting recording; those checks
// therefore come before anything else.
#include "meeting_audio/aac_converter.h"
#include "offline/worker_supervisor.h"
#include "shell/lib.h"

int main(int argc, char** argv) {
  offline::worker_supervisor::run_if_requested(argc, argv);
  meeting_audio::aac_converter::run_if_requested(argc, argv);
  return shell::run(argc, argv);
}
