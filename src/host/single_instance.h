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
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/app.h"

namespace host {

using SecondLaunchHandler =
    std::function<void(App& app, const std::vector<std::string>& args, const std::string& cwd)>;

std::shared_ptr<Extension> single_instance_extension(std::string bundle_id, std::vector<std::string> args,
                                                     SecondLaunchHandler on_second_launch);

}  // namespace host
