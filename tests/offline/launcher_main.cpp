// A parent of one worker, for the test that kills the parent: it launches a
// worker through the engine's launcher, prints "<supervisor pid> <model pid>"
// and then waits until its standard input ends or it is killed.
//
//   sorvane_engine_launcher <sorvane binary> <runtime folder> <model file>
#include <unistd.h>

#include <cstdio>

#include "offline/server.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  offline::LaunchOptions options;
  options.executable = argv[1];
  auto server = offline::launch(options, argv[2], argv[3], std::nullopt);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().message.c_str());
    return 1;
  }
  std::printf("%d %d\n", (*server)->supervisor_pid(), (*server)->model_pid());
  std::fflush(stdout);
  char buf[64];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return 0;
}
