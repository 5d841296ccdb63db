/*
 * Answers text recognition from a script that a test supplies, without looking for text in the
 * pixels itself. The factory object and the readers it opens hold the same Shared block, so a
 * script set after a reader was opened still decides that reader's next read. Because each reader
 * co-owns the block, it may outlive the object that opened it.
 */
#include "platform/sim/text_recognition_sim.h"

#include <mutex>

namespace platform::sim {
namespace {

// The log pointer is set once, in the constructor of SimTextRecognitionImpl and before a reader
// can exist, so it is used without mu.
struct Shared {
  std::shared_ptr<CallLog> log;
  mutable std::mutex mu;  // guards everything below
  SimTextRecognition::Script script = [](const Frame&) { return std::vector<TextLine>{}; };
  std::optional<std::string> open_error;
  size_t readers = 0;
  size_t reads = 0;
};

class SimReader final : public TextReader {
 public:
  explicit SimReader(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  // Balances the increment in open(), the one place that makes readers.
  ~SimReader() override {
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      --shared_->readers;
    }
    shared_->log->record("text_recognition", {{"call", "close"}});
  }

  std::vector<TextLine> read(const Frame& image) override {
    shared_->log->record("text_recognition", {{"call", "read"}, {"width", image.width}, {"height", image.height}});
    SimTextRecognition::Script script;
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      ++shared_->reads;
      // Copied so that the script runs without the lock: it may call set_lines() or reads()
      // itself, and replacing it meanwhile does not destroy the one that is running.
      script = shared_->script;
    }
    return script(image);
  }

 private:
  const std::shared_ptr<Shared> shared_;
};

class SimTextRecognitionImpl final : public SimTextRecognition {
 public:
  explicit SimTextRecognitionImpl(std::shared_ptr<CallLog> log) : shared_(std::make_shared<Shared>()) {
    shared_->log = std::move(log);
  }

  common::Result<std::unique_ptr<TextReader>> open() override {
    shared_->log->record("text_recognition", {{"call", "open"}});
    std::lock_guard<std::mutex> lock(shared_->mu);
    // A refused opening is logged but not counted, since there is no reader whose destructor would
    // take the count back. Readers that are already open keep working.
    if (shared_->open_error) return common::Error("recognition_unavailable", *shared_->open_error);
    ++shared_->readers;
    return std::unique_ptr<TextReader>(std::make_unique<SimReader>(shared_));
  }

  void set_lines(std::vector<TextLine> lines) override {
    // A fixed answer is a script that ignores its picture, so set_lines() and set_reader() replace
    // each other and the last call wins.
    set_reader([lines = std::move(lines)](const Frame&) { return lines; });
  }
  void set_reader(Script script) override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->script = std::move(script);
  }
  void set_open_error(std::optional<std::string> error) override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->open_error = std::move(error);
  }
  size_t open_readers() const override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    return shared_->readers;
  }
  size_t reads() const override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    return shared_->reads;
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    return {{"readers", shared_->readers},
            {"reads", shared_->reads},
            {"openError", shared_->open_error ? nlohmann::json(*shared_->open_error) : nlohmann::json(nullptr)}};
  }

  common::Status control(const nlohmann::json& c) override {
    if (c.contains("openError")) {
      const auto& e = c.at("openError");
      set_open_error(e.is_null() ? std::nullopt : std::optional<std::string>(e.get<std::string>()));
    }
    // An empty array makes later reads find nothing, while a missing key keeps the present script.
    // A line needs only its text; position and size default to 0.
    if (c.contains("lines")) {
      std::vector<TextLine> lines;
      for (const auto& l : c.at("lines")) {
        lines.push_back({l.at("text").get<std::string>(), l.value("x", 0.0f), l.value("y", 0.0f), l.value("w", 0.0f),
                         l.value("h", 0.0f)});
      }
      set_lines(std::move(lines));
    }
    return common::ok_status();
  }

 private:
  const std::shared_ptr<Shared> shared_;
};

}  // namespace

std::shared_ptr<SimTextRecognition> make_text_recognition(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimTextRecognitionImpl>(std::move(log));
}

}  // namespace platform::sim
