#include "support/model_server.h"

#include <iterator>

#include "support/archive_builder.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "offline/catalogue.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace testkit {

namespace fs = std::filesystem;

std::string model_server_binary() { return SORVANE_MODEL_SERVER; }

void install_model_server(const fs::path& runtime_dir) {
  fs::create_directories(runtime_dir);
  const fs::path target = runtime_dir / "llama-server";
  // Overwriting lets the same folder be set up again, as happens when the current home is reused.
  fs::copy_file(model_server_binary(), target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

void write_model_server_script(const fs::path& runtime_dir, const nlohmann::json& script) {
  // Written aside and renamed, so a request never reads half a script.
  const fs::path tmp = runtime_dir / "model-server.json.tmp";
  write_file(tmp, script.dump());
  // The temporary file lies in the same folder because a rename cannot cross file systems.
  fs::rename(tmp, runtime_dir / "model-server.json");
}

std::vector<nlohmann::json> model_server_log(const fs::path& runtime_dir) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(runtime_dir / "model-server.log");
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    // A line that does not parse, such as one still being written, is skipped rather than thrown
    // on. A log that cannot be opened gives an empty list.
    if (!j.is_discarded()) lines.push_back(std::move(j));
  }
  return lines;
}

std::vector<nlohmann::json> model_server_requests(const fs::path& runtime_dir) {
  std::vector<nlohmann::json> out;
  for (auto& l : model_server_log(runtime_dir)) {
    if (l.value("event", "") == "request") out.push_back(std::move(l));
  }
  return out;
}

// The other members are built from home_, and HOME is handled before the body asks for the engine
// root. That root must exist as a value, as it is dereferenced unchecked.
EngineRoot::EngineRoot() : home_path_(home_.path()), env_("HOME", home_.str()) {
  root_ = *offline::engine_root();
  install_model_server(runtime());
}

// Needs HOME to be set, as the path is built straight from what getenv returns.
EngineRoot::EngineRoot(CurrentHome) : home_path_(std::getenv("HOME")), env_("HOME") {
  root_ = *offline::engine_root();
  install_model_server(runtime());
}

std::string model_server_archive(const nlohmann::json& script) {
  // Compressing the program takes a while, and a suite's tests (one process)
  // ask for the same few scripts again and again: each archive is made once.
  static std::mutex made_lock;
  static std::map<std::string, std::string> made;
  // The script's text serves as both the cache key and the script file packed below, so equal
  // scripts share an archive.
  const std::string key = script.dump();
  // Held while compressing too, so a second caller waits for the archive instead of making it
  // again.
  std::lock_guard<std::mutex> lock(made_lock);
  if (auto found = made.find(key); found != made.end()) return found->second;
  std::ifstream in(model_server_binary(), std::ios::binary);
  std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return made[key] = tar_gz({ArchiveItem::dir("build/"), ArchiveItem::dir("build/bin/"),
                             ArchiveItem::file("build/bin/llama-server", std::move(program), 0755),
                             ArchiveItem::file("build/bin/model-server.json", key, 0644)});
}

fs::path EngineRoot::model(const std::string& id, uint64_t bytes) const {
  // Opening the file empties it and the block closes it before the resize, so the model is all
  // zero bytes at exactly the size asked, whatever was there before.
  const fs::path p = root_ / id;
  { std::ofstream touch(p, std::ios::binary); }
  fs::resize_file(p, bytes);
  return p;
}

offline::LaunchOptions EngineRoot::launch_options() const {
  offline::LaunchOptions o;
  o.executable = sorvane_binary();
  return o;
}

}  // namespace testkit
