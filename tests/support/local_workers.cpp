#include "support/local_workers.h"

#include <gtest/gtest.h>

namespace testkit {

using namespace std::chrono_literals;

offline::EngineOptions local_engine_options(const EngineRoot& root) {
  offline::EngineOptions o;
  o.launch = root.launch_options();
  o.ready.first_pause = 1ms;
  o.ready.pause = 5ms;
  // With 5 ms pauses, 1000 attempts allow about five seconds of waiting.
  o.ready.attempts = 1000;
  return o;
}

void start_local_workers(offline::EngineState& state, const EngineRoot& root, const std::string& pack,
                         const std::string& user) {
  auto pipeline = state.catalogue().pipeline(pack);
  ASSERT_TRUE(pipeline) << pipeline.error().message;
  std::vector<std::string> models = {pipeline->speech};
  if (pipeline->cleanup) models.push_back(*pipeline->cleanup);
  state.account_changed(user);
  state.with_state([&](offline::State& s) {
    s.owner = user;
    s.status.phase = offline::Phase::Loading;
    s.status.pack = pack;
    s.status.dictation = true;
  });
  for (size_t i = 0; i < models.size(); ++i) {
    auto server = offline::launch(root.launch_options(), root.runtime(), root.model(models[i]), std::nullopt);
    ASSERT_TRUE(server) << server.error().message;
    // Registered before the wait, which finds the worker by index: i matches its place in the list
    // only if the state had no workers at the start.
    state.with_state([&](offline::State& s) { s.workers.push_back(std::move(*server)); });
    auto ready = state.wait_ready(state.generation(), i);
    ASSERT_TRUE(ready) << ready.error().message;
  }
  state.with_state([](offline::State& s) { s.status.phase = offline::Phase::Ready; });
}

nlohmann::json completion(const nlohmann::json& content, const std::string& finish_reason) {
  // The explicit array keeps the single choice a one-element list. Content is JSON, so a test can
  // also pass null or something other than text.
  return {{"status", 200},
          {"body",
           {{"choices", nlohmann::json::array({{{"index", 0},
                                                {"finish_reason", finish_reason},
                                                {"message", {{"role", "assistant"}, {"content", content}}}}})}}}};
}

}  // namespace testkit
