/*
 * Plays a sound file by spawning an installed command-line player, chosen once when the object is
 * made. Each play call starts its own process and hands the pid to a detached thread, so calls
 * share only the constant program path.
 */
#include "platform/sound_player.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "common/spawn.h"

namespace platform {
namespace {

// Absolute paths only: a PATH from the environment never picks the program.
constexpr const char* PLAYER_CANDIDATES[] = {"/usr/bin/pw-play", "/usr/bin/paplay", "/usr/bin/aplay"};

class CommandLineSoundPlayer final : public Sounds {
 public:
  explicit CommandLineSoundPlayer(std::string program) : program_(std::move(program)) {}

  void play(const std::filesystem::path& file) override {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string name = std::filesystem::path(program_).filename().string();
    std::string path = file.string();
    // The file is a single argument with no shell in between, so spaces or quotes in its path need
    // no escaping. Both strings must stay alive until the spawn call returns.
    char* argv[] = {name.data(), path.data(), nullptr};
    pid_t pid = 0;
    const int rc = common::spawn_with_fresh_signals(&pid, program_.c_str(), false, &actions, argv);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return;  // not reported: a cue is never worth an error
    // Waiting here collects the child's exit status, without which each finished player would
    // remain a zombie. A wait interrupted by a signal is retried.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }

 private:
  const std::string program_;
};

}  // namespace

std::shared_ptr<Sounds> command_line_sound_player() {
  // Array order is the preference: aplay is chosen only when neither pw-play nor paplay is
  // executable.
  for (const char* candidate : PLAYER_CANDIDATES) {
    if (::access(candidate, X_OK) == 0) return std::make_shared<CommandLineSoundPlayer>(candidate);
  }
  return nullptr;
}

}  // namespace platform
