// The single-instance extension: one running program per user and HOME.
//
// The first process holds a lock file for its whole life and listens on a Unix
// socket beside it; a second process finds the lock taken, hands its arguments
// and working directory to the first over the socket and ends (its build
// answers "handed over" and start-up exits with 0). The first process gets the
// notice on a runtime worker.
//
// The socket lives in XDG_RUNTIME_DIR, else in a private /tmp folder of the
// user; both sides check that the peer runs as the same user. A socket left by
// a crashed process is replaced: the lock tells a live owner from a dead one.
// The first process removes its socket and lock file when it ends, and on
// start the lock and socket files of this program that no live process holds
// (left by a crash, for any HOME) are removed.
//
// The notice is one line of JSON ({"args": [...], "cwd": "..."}) answered
// "ok". Clients are served side by side, at most MAX_WAITING_CLIENTS at once,
// and each must send its whole line within CLIENT_LIMIT of connecting (on the
// App's clock, and in real time); a line with a NUL byte, or that is not such
// an object, is refused (no answer). A client that trickles bytes therefore
// holds nobody up: a second launch arriving meanwhile is served at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/app.h"

namespace host {

inline constexpr size_t MAX_WAITING_CLIENTS = 8;
inline constexpr std::chrono::milliseconds CLIENT_LIMIT{1000};

using SecondLaunchHandler =
    std::function<void(App& app, const std::vector<std::string>& args, const std::string& cwd)>;

// The second process's side alone: hands `args` (and the working folder) to
// the running program of this user and HOME and answers once it took them;
// an error when none runs or it did not answer within `limit`. Starts
// nothing, so a command line that only tells the running program something
// ("sorvane --hotkey dictation press") is quick and never becomes a program
// of its own.
common::Status tell_running_instance(const std::string& bundle_id, const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

std::shared_ptr<Extension> single_instance_extension(std::string bundle_id, std::vector<std::string> args,
                                                     SecondLaunchHandler on_second_launch);

}  // namespace host
