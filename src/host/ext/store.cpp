// The "store" extension and the process-wide registry of open key-value files
// behind it (host/store.h).
#include "host/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "host/atomic_file.h"
#include "common/log.h"
#include "host/extensions.h"
#include "host/runtime.h"
#include "host/runtime_clock.h"
#include "host/store_testing.h"
#include "platform/paths.h"

namespace host {
namespace store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr size_t MAX_STORE_NAME_BYTES = 128;

// Pages name the file; without this rule "../../.ssh/config" would be a store.
bool plain_store_name(std::string_view name) {
  if (name.empty() || name.size() > MAX_STORE_NAME_BYTES || name.front() == '.') return false;
  if (name.size() <= 5 || name.substr(name.size() - 5) != ".json") return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string local_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// 0 or the errno of the failure. The descriptor is never inherited by the
// child processes the program starts.
int read_whole_file(const fs::path& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return 0;
}

// The size `value` takes in the file (indented two spaces, as a member of
// the map one level in), or nothing when it nests deeper than the limit. The
// depth is measured without recursion: a hostile value is checked before
// anything walks it recursively.
std::optional<size_t> size_in_file(const json& value) {
  std::vector<std::pair<const json*, size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [v, depth] = pending.back();
    pending.pop_back();
    if (!v->is_structured()) continue;
    if (depth + 1 > MAX_VALUE_DEPTH) return std::nullopt;
    for (const auto& child : *v) pending.emplace_back(&child, depth + 1);
  }
  const std::string text = value.dump(2, ' ', false, json::error_handler_t::replace);
  return text.size() + 2 * static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// What loading a file found: its map, or that it must be moved aside (why).
struct Loaded {
  json map = json::object();
  std::string unreadable;  // empty: the map is good (or the file is missing)
};

Loaded read_store_file(const fs::path& path) {
  Loaded out;
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec || st.type() == fs::file_type::not_found) return out;
  std::string text;
  if (int err = read_whole_file(path, text); err != 0) {
    out.unreadable = std::string("could not be read (") + std::strerror(err) + ")";
    return out;
  }
  // nlohmann's parser keeps its own stack, so a deep file cannot overflow ours.
  auto parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    out.unreadable = "is not valid JSON";
  } else if (!parsed.is_object()) {
    out.unreadable = "does not hold a JSON object";
  } else {
    // A member no set would accept is left out, so the next save cannot
    // write it again (or overflow the stack writing it).
    for (auto it = parsed.begin(); it != parsed.end();) {
      if (check_value(*it)) {
        ++it;
        continue;
      }
      common::log_err("Store", path.filename().string() + ": left out \"" + it.key() +
                                   "\", which is deeper or larger than a stored value may be");
      it = parsed.erase(it);
    }
    out.map = std::move(parsed);
  }
  return out;
}

// Keeps an unreadable file next to the original under a name that says what
// it is; nothing of it is ever written over.
common::Status move_aside(const fs::path& path, const std::string& why) {
  const std::string base = path.string() + ".unreadable-" + local_stamp();
  fs::path aside = base;
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(aside, ec)) && n < 1000; ++n) aside = base + "-" + std::to_string(n);
  fs::rename(path, aside, ec);
  if (ec) {
    common::log_err("Store", path.filename().string() + " " + why + " and could not be moved aside (" +
                                 ec.message() + "); leaving it untouched");
    return common::Error("store_unreadable", path.filename().string() + " " + why +
                                                 " and could not be moved aside: " + ec.message());
  }
  common::log_err("Store", path.filename().string() + " " + why + "; kept it as " + aside.filename().string() +
                               " and started with empty settings");
  return common::ok_status();
}

// The temporary a save writes beside the file (common/atomic_file.h). One
// found when the store opens was left by a save that never finished.
void remove_stale_temporary(const fs::path& path) {
  const fs::path tmp = path.string() + ".tmp";
  std::error_code ec;
  auto st = fs::symlink_status(tmp, ec);
  if (ec || (st.type() != fs::file_type::regular && st.type() != fs::file_type::symlink)) return;
  if (fs::remove(tmp, ec)) {
    common::log_out("Store", "removed " + tmp.filename().string() + ", left by a save that did not finish");
  }
}

// Loads a file, moving an unreadable one aside first.
common::Result<json> load_map(const fs::path& path) {
  Loaded loaded = read_store_file(path);
  if (!loaded.unreadable.empty()) {
    auto moved = move_aside(path, loaded.unreadable);
    if (!moved) return moved.take_error();
  }
  return std::move(loaded.map);
}

std::atomic<uint64_t> NEXT_ID{1};

// Guards OPTIONS; read when a store opens.
std::mutex OPTIONS_MUTEX;
Options OPTIONS;

class FileStore final : public Store, public std::enable_shared_from_this<FileStore> {
 public:
  FileStore(fs::path path, json map, Options options)
      : id_(NEXT_ID.fetch_add(1)),
        path_(std::move(path)),
        map_(std::move(map)),
        options_(std::move(options)),
        clock_(options_.clock ? options_.clock : runtime_clock()) {}

  ~FileStore() override { cancel_auto_save(); }

  uint64_t id() const override { return id_; }
  const fs::path& path() const override { return path_; }

  std::optional<json> get(std::string_view key) const override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return *it;
  }

  common::Status set(const std::string& key, json value) override {
    if (auto checked = check_value(value); !checked) return checked;
    {
      std::lock_guard<std::mutex> lock(mu_);
      map_[key] = std::move(value);
      ++generation_;
    }
    arm_auto_save();
    return common::ok_status();
  }

  common::Result<bool> set_if_unchanged(std::vector<Change> entries) override {
    // The limits are checked before the lock is taken: measuring a value
    // writes it out, and the map's other users should not wait for that.
    if (entries.size() > MAX_CHANGES_PER_CALL) {
      return common::Error("too_many_keys", "One change may set at most " + std::to_string(MAX_CHANGES_PER_CALL) +
                                                " keys, not " + std::to_string(entries.size()) + ".");
    }
    std::unordered_set<std::string_view> named;
    for (const auto& entry : entries) {
      if (!named.insert(entry.key).second) {
        return common::Error("duplicate_key", "The key \"" + entry.key + "\" is named twice.");
      }
    }
    for (const auto& entry : entries) {
      if (auto checked = check_value(entry.value); !checked) return checked.take_error();
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (const auto& entry : entries) {
        auto it = map_.find(entry.key);
        const bool present = it != map_.end();
        if (present != entry.expected.has_value()) return false;
        if (present && *it != *entry.expected) return false;
      }
      for (auto& entry : entries) map_[entry.key] = std::move(entry.value);
      ++generation_;
    }
    arm_auto_save();
    return true;
  }

  bool has(std::string_view key) const override {
    std::lock_guard<std::mutex> lock(mu_);
    return map_.find(key) != map_.end();
  }

  std::vector<std::string> keys() const override {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (auto it = map_.begin(); it != map_.end(); ++it) out.push_back(it.key());
    return out;
  }

  json snapshot() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return map_;
  }

  common::Status save() override {
    std::lock_guard<std::mutex> writing(save_mu_);
    return write_locked();
  }

  common::Status reload() override {
    std::lock_guard<std::mutex> writing(save_mu_);
    auto loaded = load_map(path_);
    if (!loaded) return loaded.take_error();
    std::lock_guard<std::mutex> lock(mu_);
    map_ = std::move(*loaded);
    saved_generation_ = ++generation_;
    return common::ok_status();
  }

  // Cancels the pending auto-save and writes what is not on disk yet.
  void flush() {
    cancel_auto_save();
    std::lock_guard<std::mutex> writing(save_mu_);
    if (closed_ || up_to_date()) return;
    auto saved = write_locked();
    if (!saved) common::log_err("Store", path_.filename().string() + " could not be saved: " + saved.error().message);
  }

  // No auto-save runs after this returns: the pending one is cancelled and
  // one already writing has finished.
  void close() {
    {
      std::lock_guard<std::mutex> lock(timer_mu_);
      closing_ = true;
    }
    cancel_auto_save();
    std::lock_guard<std::mutex> writing(save_mu_);
    closed_ = true;
  }

 private:
  bool up_to_date() const {
    std::lock_guard<std::mutex> lock(mu_);
    return saved_generation_ == generation_;
  }

  // The caller holds save_mu_. One writer at a time: the temporary name is
  // shared, and each write takes its snapshot only once it holds the lock, so
  // the last save to finish always wrote the newest map.
  common::Status write_locked() {
    std::string text;
    uint64_t generation = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      text = map_.dump(2, ' ', false, json::error_handler_t::replace);
      generation = generation_;
    }
    text += '\n';
    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    if (ec) {
      return common::Error("io_error", "Could not create " + path_.parent_path().string() + ": " + ec.message());
    }
    if (options_.before_write) options_.before_write();
    // Settings may hold keys and personal details: readable by the user only.
    auto written = host::write_file_atomically(path_, text, 0600);
    if (!written) return written;
    std::lock_guard<std::mutex> lock(mu_);
    saved_generation_ = std::max(saved_generation_, generation);
    return common::ok_status();
  }

  void arm_auto_save() {
    std::weak_ptr<FileStore> weak = weak_from_this();
    auto run_blocking = options_.run_blocking;
    std::lock_guard<std::mutex> lock(timer_mu_);
    if (closing_) return;
    if (auto_save_) clock_->cancel(*auto_save_);
    auto_save_ = clock_->after(options_.auto_save_delay, [weak, run_blocking] {
      // The timer fires on a runtime worker; the disk write belongs on the blocking pool.
      auto task = [weak] {
        if (auto self = weak.lock()) self->auto_save();
      };
      if (run_blocking) {
        run_blocking(std::move(task));
      } else {
        runtime::spawn_blocking(std::move(task));
      }
    });
  }

  void cancel_auto_save() {
    std::lock_guard<std::mutex> lock(timer_mu_);
    if (auto_save_) clock_->cancel(*auto_save_);
    auto_save_.reset();
  }

  void auto_save() {
    // The check is made under the write lock: an explicit save that is
    // writing right now may already cover every change, and then this one
    // must write nothing once it gets its turn.
    std::lock_guard<std::mutex> writing(save_mu_);
    if (closed_ || up_to_date()) return;
    auto saved = write_locked();
    if (!saved) common::log_err("Store", "auto-save failed: " + saved.error().message);
  }

  const uint64_t id_;
  const fs::path path_;
  mutable std::mutex mu_;  // guards map_, generation_, saved_generation_
  json map_;
  uint64_t generation_ = 0;        // counts changes of map_
  uint64_t saved_generation_ = 0;  // the newest generation known to be on disk
  std::mutex save_mu_;             // one write (or reload) of the file at a time; guards closed_
  bool closed_ = false;            // forgotten by the registry: auto-saves write nothing
  std::mutex timer_mu_;            // guards auto_save_ and closing_
  std::optional<platform::TimerId> auto_save_;
  bool closing_ = false;
  const Options options_;
  const std::shared_ptr<platform::Clock> clock_;
};

// Guards OPEN_STORES. Held while a store loads, so two first openers of one
// file cannot make two maps.
std::mutex REGISTRY_MUTEX;
std::map<std::string, std::shared_ptr<FileStore>>& open_stores() {
  static auto* stores = new std::map<std::string, std::shared_ptr<FileStore>>();
  return *stores;
}

}  // namespace

common::Result<std::shared_ptr<Store>> open(std::string_view name) {
  if (!plain_store_name(name)) {
    return common::Error("invalid_store_path",
                         "A store is named by a plain file name ending in .json, not \"" + std::string(name) + "\".");
  }
  auto dir = platform::app_data_dir();
  if (!dir) return common::Error("no_data_folder", "There is no application data folder (HOME is not set).");
  const fs::path path = *dir / std::string(name);

  std::lock_guard<std::mutex> lock(REGISTRY_MUTEX);
  auto& stores = open_stores();
  if (auto it = stores.find(path.string()); it != stores.end()) return std::shared_ptr<Store>(it->second);
  auto map = load_map(path);
  if (!map) return map.take_error();
  remove_stale_temporary(path);
  Options options;
  {
    std::lock_guard<std::mutex> o(OPTIONS_MUTEX);
    options = OPTIONS;
  }
  auto store = std::make_shared<FileStore>(path, std::move(*map), options);
  stores.emplace(path.string(), store);
  return std::shared_ptr<Store>(store);
}

std::shared_ptr<Store> find(std::string_view name) {
  auto dir = platform::app_data_dir();
  if (!dir || !plain_store_name(name)) return nullptr;
  std::lock_guard<std::mutex> lock(REGISTRY_MUTEX);
  auto it = open_stores().find((*dir / std::string(name)).string());
  return it == open_stores().end() ? nullptr : it->second;
}

std::shared_ptr<Store> find(uint64_t id) {
  std::lock_guard<std::mutex> lock(REGISTRY_MUTEX);
  for (auto& [path, store] : open_stores()) {
    if (store->id() == id) return store;
  }
  return nullptr;
}

void set_options_for_tests(Options options) {
  std::lock_guard<std::mutex> lock(OPTIONS_MUTEX);
  OPTIONS = options;
}

std::vector<std::shared_ptr<FileStore>> all_open() {
  std::lock_guard<std::mutex> lock(REGISTRY_MUTEX);
  std::vector<std::shared_ptr<FileStore>> out;
  for (auto& [path, store] : open_stores()) out.push_back(store);
  return out;
}

void flush_all() {
  for (auto& store : all_open()) store->flush();
}

common::Status check_value(const json& value) {
  auto size = size_in_file(value);
  if (!size) {
    return common::Error("value_too_deep", "A stored value may nest at most " + std::to_string(MAX_VALUE_DEPTH) +
                                               " arrays and objects deep.");
  }
  if (*size > MAX_VALUE_BYTES) {
    return common::Error("value_too_large", "A stored value may take at most " +
                                                std::to_string(MAX_VALUE_BYTES >> 20) + " MiB in the file.");
  }
  return common::ok_status();
}

void reset_for_tests() {
  std::map<std::string, std::shared_ptr<FileStore>> forgotten;
  {
    std::lock_guard<std::mutex> lock(REGISTRY_MUTEX);
    forgotten.swap(open_stores());
  }
  for (auto& [path, store] : forgotten) store->close();
}

}  // namespace store

namespace {

using nlohmann::json;

// The entries of a set_if_unchanged call, or what is wrong with them.
common::Result<std::vector<store::Store::Change>> conditional_entries(const Invocation& call, const json& args) {
  auto wrong = [&](const std::string& what) { return common::Error("invalid_argument", call.command + ": " + what); };
  if (!args.contains("entries") || !args["entries"].is_array() || args["entries"].empty()) {
    return wrong("argument \"entries\" must be a non-empty list of {key, expected, value}");
  }
  if (args["entries"].size() > store::MAX_CHANGES_PER_CALL) {
    return wrong("argument \"entries\" may name at most " + std::to_string(store::MAX_CHANGES_PER_CALL) + " keys");
  }
  std::vector<store::Store::Change> out;
  for (const auto& entry : args["entries"]) {
    if (!entry.is_object() || !entry.contains("key") || !entry["key"].is_string()) {
      return wrong("every entry needs a \"key\" string");
    }
    if (!entry.contains("value")) {
      return wrong("the entry of \"" + entry["key"].get<std::string>() + "\" has no \"value\"");
    }
    std::optional<json> expected;
    if (entry.contains("expected")) expected = entry["expected"];
    out.push_back({entry["key"].get<std::string>(), std::move(expected), entry["value"]});
  }
  return out;
}

// Page commands, "plugin:store|<command>" with one argument object:
//   load {path} -> id             get_store {path} -> id or null
//   get {rid, key} -> {exists, value}
//   set {rid, key, value} -> null, or why the value was refused
//   set_if_unchanged {rid, entries: [{key, expected?, value}, ...]}
//     -> {written}: all set only when each key still holds `expected` (no
//        `expected`: the key is missing); or why a value was refused
//   has {rid, key} -> bool
//   keys, values, entries ([[key, value], ...]), length {rid}
//   save {rid} -> null, or the write's failure text
//   reload {rid} -> null
// Removing keys (delete, clear, reset) is not offered: nothing in the program
// removes a setting. Disk work runs on the blocking pool and answers from there.
class StoreExtension final : public Extension {
 public:
  std::string name() const override { return "store"; }

  void handle(App&, const Invocation& call, const std::string& command, Responder reply) override {
    const json& args = call.args;
    auto text_arg = [&](const char* key) -> std::optional<std::string> {
      if (!args.is_object() || !args.contains(key) || !args[key].is_string()) {
        reply.error(call.command + ": argument \"" + key + "\" must be a string");
        return std::nullopt;
      }
      return args[key].get<std::string>();
    };
    if (command == "load" || command == "get_store") {
      auto path = text_arg("path");
      if (!path) return;
      const bool load = command == "load";
      runtime::spawn_blocking([path = *path, load, reply] {
        if (!load) {
          auto found = store::find(path);
          return reply.ok(found ? json(found->id()) : json(nullptr));
        }
        auto opened = store::open(path);
        if (!opened) return reply.error(opened.error().message);
        reply.ok((*opened)->id());
      });
      return;
    }

    if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned()) {
      return reply.error(call.command + ": argument \"rid\" must be the id load answered");
    }
    auto target = store::find(args["rid"].get<uint64_t>());
    if (!target) return reply.error(call.command + ": no store is open with id " + args["rid"].dump());

    if (command == "get") {
      auto key = text_arg("key");
      if (!key) return;
      auto value = target->get(*key);
      return reply.ok({{"exists", value.has_value()}, {"value", value ? *value : json(nullptr)}});
    }
    if (command == "set") {
      auto key = text_arg("key");
      if (!key) return;
      if (!args.contains("value")) return reply.error(call.command + ": argument \"value\" is missing");
      auto stored = target->set(*key, args["value"]);
      if (!stored) return reply.error(call.command + ": " + stored.error().message);
      return reply.ok(nullptr);
    }
    if (command == "set_if_unchanged") {
      auto entries = conditional_entries(call, args);
      if (!entries) return reply.error(entries.error().message);
      auto written = target->set_if_unchanged(std::move(*entries));
      if (!written) return reply.error(call.command + ": " + written.error().message);
      return reply.ok({{"written", *written}});
    }
    if (command == "has") {
      auto key = text_arg("key");
      if (!key) return;
      return reply.ok(target->has(*key));
    }
    if (command == "keys") return reply.ok(target->keys());
    if (command == "length") return reply.ok(target->keys().size());
    if (command == "values" || command == "entries") {
      // The copy must outlive the loop: items() only refers to it.
      const json snapshot = target->snapshot();
      json out = json::array();
      for (const auto& [key, value] : snapshot.items()) {
        out.push_back(command == "values" ? value : json::array({key, value}));
      }
      return reply.ok(std::move(out));
    }
    if (command == "save" || command == "reload") {
      const bool save = command == "save";
      runtime::spawn_blocking([target, save, reply] {
        auto done = save ? target->save() : target->reload();
        if (!done) return reply.error(done.error().message);
        reply.ok(nullptr);
      });
      return;
    }
    reply.error("command " + call.command + " not found");
  }
};

}  // namespace

std::shared_ptr<Extension> store_extension() { return std::make_shared<StoreExtension>(); }

}  // namespace host
