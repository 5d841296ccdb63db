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
//   "start_delay_ms": n, "start_exit_code": n   at start-up, before it binds
// The log's lines: {"event": "start", "argv": [...], "key_in_environment": bool},
// "refused" {reason}, "no_model", "bind_failed", "listening" {port},
// "request" {method, path, authorized, body, status}; each with "pid".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testkit {

// The stand-in program as built.
std::string model_server_binary();
// Copies it to <runtime_dir>/llama-server (mode 0755), creating the folder.
void install_model_server(const std::filesystem::path& runtime_dir);
void write_model_server_script(const std::filesystem::path& runtime_dir, const nlohmann::json& script);
// Every line of the log so far (empty when there is none).
std::vector<nlohmann::json> model_server_log(const std::filesystem::path& runtime_dir);
// Only the "request" lines.
std::vector<nlohmann::json> model_server_requests(const std::filesystem::path& runtime_dir);

}  // namespace testkit
