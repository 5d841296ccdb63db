// Process entry. The same executable is either the menu-bar application or,
// when its first argument is the supervisor flag, the supervisor of one local
// model server; the supervisor check therefore comes before anything else.
#include "offline/worker_supervisor.h"
#include "shell/lib.h"

int main(int argc, char** argv) {
  offline::worker_supervisor::run_if_requested(argc, argv);
  return shell::run(argc, argv);
}
