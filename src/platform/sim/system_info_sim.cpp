/*
 * Answers questions about memory, volumes and processes from figures held in memory; nothing is
 * read from the real machine. Tests replace the figures through the setters, or through control(),
 * which parses JSON and calls those same setters. One mutex guards them all, and each query
 * returns a copy. An empty optional stands for a figure that cannot be read, and is kept apart
 * from an empty list or a zero.
 */
#include "platform/sim/system_info_sim.h"

#include <map>
#include <mutex>

namespace platform::sim {
namespace {

constexpr uint64_t GiB = 1024ull * 1024 * 1024;

class SimSystemInfoImpl final : public SimSystemInfo {
 public:
  std::optional<MemoryFigures> memory() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return memory_;
  }
  std::optional<std::vector<std::string>> mount_points() const override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!volumes_) return std::nullopt;
    std::vector<std::string> points;
    // Keeps the listing order, and a point mounted twice appears twice.
    for (const auto& [point, space] : *volumes_) points.push_back(point);
    return points;
  }
  std::optional<VolumeSpace> volume_space(const std::string& mount_point) const override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!volumes_) return std::nullopt;
    std::optional<VolumeSpace> found;  // the last mount over a point is the one seen
    // Runs to the end rather than stopping at the first match: with "/data" listed at 100 bytes
    // and again at 50, the answer is 50.
    for (const auto& [point, space] : *volumes_) {
      if (point == mount_point) found = space;
    }
    return found;
  }
  std::optional<uint64_t> resident_bytes(pid_t pid) const override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = resident_.find(pid);
    // A process's own figure wins; the shared one, empty until set, covers the rest.
    if (it == resident_.end()) return resident_of_others_;
    return it->second;
  }

  void set_memory(std::optional<MemoryFigures> memory) override {
    std::lock_guard<std::mutex> lock(mu_);
    memory_ = memory;
  }
  void set_volumes(std::optional<std::vector<Volume>> volumes) override {
    std::lock_guard<std::mutex> lock(mu_);
    volumes_ = std::move(volumes);
  }
  void set_resident_bytes(pid_t pid, std::optional<uint64_t> bytes) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (bytes) {
      resident_[pid] = *bytes;
    } else {
      // Only the process's own figure goes. From then on resident_bytes() answers with the figure
      // for the others, if there is one.
      resident_.erase(pid);
    }
  }

  void set_resident_bytes_of_others(std::optional<uint64_t> bytes) override {
    std::lock_guard<std::mutex> lock(mu_);
    resident_of_others_ = bytes;
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    nlohmann::json out = nlohmann::json::object();
    out["memory"] = memory_ ? nlohmann::json{{"totalBytes", memory_->total_bytes},
                                             {"availableBytes", memory_->available_bytes}}
                            : nlohmann::json(nullptr);
    if (volumes_) {
      out["volumes"] = nlohmann::json::array();
      for (const auto& [point, space] : *volumes_) {
        out["volumes"].push_back(
            {{"mountPoint", point}, {"totalBytes", space.total_bytes}, {"availableBytes", space.available_bytes}});
      }
    } else {
      out["volumes"] = nullptr;
    }
    nlohmann::json resident = nlohmann::json::object();
    // JSON object keys are text, so the pid is written out as digits and cannot clash with
    // "others".
    for (const auto& [pid, bytes] : resident_) resident[std::to_string(pid)] = bytes;
    if (resident_of_others_) resident["others"] = *resident_of_others_;
    out["residentBytes"] = resident;
    return out;
  }

  common::Status control(const nlohmann::json& c) override {
    if (c.contains("totalMemoryBytes") || c.contains("availableMemoryBytes")) {
      // The two figures go together: at() throws when either is missing, before anything is
      // changed.
      set_memory(MemoryFigures{c.at("totalMemoryBytes").get<uint64_t>(), c.at("availableMemoryBytes").get<uint64_t>()});
    }
    if (c.contains("volumes")) {
      // Built in full first, so an entry with a missing key throws and the old list stays.
      std::vector<Volume> volumes;
      for (const auto& v : c.at("volumes")) {
        volumes.push_back({v.at("mountPoint").get<std::string>(),
                           VolumeSpace{v.at("totalBytes").get<uint64_t>(), v.at("availableBytes").get<uint64_t>()}});
      }
      set_volumes(std::move(volumes));
    }
    if (c.contains("residentBytes")) {
      const auto& bytes = c.at("residentBytes");
      // Whole numbers of 0 or more pass whether the JSON value holds them as signed or unsigned;
      // -1 and 1.5 are refused.
      const bool count = bytes.is_number_unsigned() || (bytes.is_number_integer() && bytes.get<int64_t>() >= 0);
      if (!bytes.is_null() && !count) {
        return common::Error("invalid_control", "residentBytes is a count of bytes or null");
      }
      // Checked before any process figure is touched, so a refused control leaves them as they
      // were. Memory and volumes from the same control are already set by then.
      if (c.contains("pid") && !c.at("pid").is_number_integer()) {
        return common::Error("invalid_control", "pid is a process number");
      }
      const std::optional<uint64_t> figure =
          bytes.is_null() ? std::nullopt : std::optional<uint64_t>(bytes.get<uint64_t>());
      if (c.contains("pid")) {
        set_resident_bytes(c.at("pid").get<pid_t>(), figure);
      } else {
        set_resident_bytes_of_others(figure);
      }
    }
    return common::ok_status();
  }

 private:
  mutable std::mutex mu_;  // guards everything below
  std::optional<MemoryFigures> memory_ = MemoryFigures{16 * GiB, 8 * GiB};
  // Starts as a readable list with one volume; std::nullopt would make both volume queries answer
  // nothing.
  std::optional<std::vector<Volume>> volumes_ = std::vector<Volume>{{"/", VolumeSpace{512 * GiB, 256 * GiB}}};
  std::map<pid_t, uint64_t> resident_;
  std::optional<uint64_t> resident_of_others_;
};

}  // namespace

std::shared_ptr<SimSystemInfo> make_system_info() { return std::make_shared<SimSystemInfoImpl>(); }

}  // namespace platform::sim
