// An on-device engine that is ready: a pack's workers running on the
// model-server stand-in, registered in an engine state bound to a user, for
// tests of the local requests (transport, cleanup, editing, translation, the
// on-device dictation road).
//
//   testkit::EngineRoot root;
//   offline::EngineState state(testkit::local_engine_options(root));
//   testkit::start_local_workers(state, root, "enhanced-polished", "user-1");
//   root.script({{"completions", {testkit::completion("Cleaned.")}}});
//   EXPECT_EQ(offline::cleanup_text(state, "um cleaned", 0), "Cleaned.");
//
// The workers of one root share its script and its log (each worker counts
// the steps of a sequence on its own).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "offline/engine.h"
#include "support/model_server.h"

namespace testkit {

// The built supervisor, quick readiness probes, the program's limits.
offline::EngineOptions local_engine_options(const EngineRoot& root);

// Launches the pack's workers (speech, then text when it has a text model)
// from `root` under the built supervisor, waits until they answer, and records them in `state` as
// ready for dictation with that pack, bound to `user` (also told to the
// state as the signed-in user). Fails the test when a worker does not start.
void start_local_workers(offline::EngineState& state, const EngineRoot& root, const std::string& pack,
                         const std::string& user);

// A completion reply step of the stand-in's script: one choice with that
// content and finish reason.
nlohmann::json completion(const nlohmann::json& content, const std::string& finish_reason = "stop");

}  // namespace testkit
