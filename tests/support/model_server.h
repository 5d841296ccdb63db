// The model-server stand-in (tests/support/model_server_main.cpp) as tests
// use it: installed into a runtime folder as its llama-server, scripted
// through model-server.json in that folder, read back from model-server.log.
//
//   testkit::install_model_server(root / "runtime");
//   testkit::write_model_server_script(root / "runtime", {{"health", {503, 503, 200}}});
//   ... the engine launches it and waits for it ...
//   auto requests = testkit::model_server_requests(root / "runtime");   // oldest first
//
// The script (read again at every request; the last element of a list repeats):
//   "health":      [503, {"status": 200, "delay_ms": 50}, ...]   default 200 {"status":"ok"}
//   "completions": [{"status": 200, "body": {...} or "text", "delay_ms": n,
//                    "crash": true (SIGKILL itself first), "exit_code": n (exit first),
//                    "drop": true (cut the connection)}, ...]   default a "stop" reply "ok"
//   "speech_completions": [...]  as "completions", for the requests that carry audio
//                                (when absent those take "completions" too); the log
//                                keeps audio data over 1 MB of base64 as "<N base64 characters>"
//   "start_delay_ms": n, "start_exit_code": n   at start-up, before it binds
// The log's lines: {"event": "start", "argv": [...], "key_in_environment": bool},
// "refused" {reason}, "no_model", "bind_failed", "listening" {port},
// "request" {method, path, authorized, body, status}; each with "pid".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "offline/server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace testkit {

// The stand-in program as built.
std::string model_server_binary();
// Copies it to <runtime_dir>/llama-server (mode 0755), creating the folder.
void install_model_server(const std::filesystem::path& runtime_dir);
void write_model_server_script(const std::filesystem::path& runtime_dir, const nlohmann::json& script);
// A runtime archive (gzip-compressed tar) as a release lays it out, with the
// stand-in as build/bin/llama-server beside its script.
std::string model_server_archive(const nlohmann::json& script);
// Every line of the log so far (empty when there is none).
std::vector<nlohmann::json> model_server_log(const std::filesystem::path& runtime_dir);
// Only the "request" lines.
std::vector<nlohmann::json> model_server_requests(const std::filesystem::path& runtime_dir);

// An engine root for one test: a temporary HOME (set for the test's
// length, so offline::engine_root() and the supervisors the test starts
// find it), the stand-in installed as its server, model files on demand.
//
//   testkit::EngineRoot engine;
//   engine.script({{"health", {503, 200}}});
//   auto server = offline::launch(engine.launch_options(), engine.runtime(), engine.model("speech-small"), {});
class EngineRoot {
 public:
  EngineRoot();
  // In the HOME in force now (that of an application the test runs, which
  // the supervisors must share) instead of a temporary one of its own.
  struct CurrentHome {};
  explicit EngineRoot(CurrentHome);
  const std::filesystem::path& home() const { return home_path_; }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path runtime() const { return root_ / "runtime"; }
  void script(const nlohmann::json& script) const { write_model_server_script(runtime(), script); }
  std::vector<nlohmann::json> requests() const { return model_server_requests(runtime()); }
  std::vector<nlohmann::json> log() const { return model_server_log(runtime()); }
  // A file of that id in the root, `bytes` long (sparse).
  std::filesystem::path model(const std::string& id, uint64_t bytes = 16) const;
  // The supervisor is the built program (a test program is not one).
  offline::LaunchOptions launch_options() const;

 private:
  TempDir home_;
  std::filesystem::path home_path_;
  ScopedEnv env_;
  std::filesystem::path root_;
};

}  // namespace testkit
