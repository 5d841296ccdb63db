/*
 * Plays nothing: each request is counted and logged with its file, and the count is what the state
 * dump shows.
 */
#include "platform/sim/sounds_sim.h"

#include <atomic>

namespace platform {
namespace sim {
namespace {

class SimSoundsImpl final : public SimSounds {
 public:
  explicit SimSoundsImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  void play(const std::filesystem::path& file) override {
    // Counted apart from the log, which drops old entries, so the total keeps growing past the
    // log's limit.
    played_.fetch_add(1);
    log_->record("sounds", {{"call", "play"}, {"file", file.string()}});
  }

  nlohmann::json state() override { return {{"played", played_.load()}}; }

 private:
  const std::shared_ptr<CallLog> log_;
  std::atomic<size_t> played_{0};
};

}  // namespace

std::shared_ptr<SimSounds> make_sounds(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimSoundsImpl>(std::move(log));
}

}  // namespace sim
}  // namespace platform
