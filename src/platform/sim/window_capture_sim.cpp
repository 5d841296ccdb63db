/*
 * Serves each window's picture from a map that a test fills, either with ready frames or with
 * pictures drawn from a control's rectangles. The capture object and its capturers hold the same
 * Shared block, so a new picture reaches capturers that are already open. Pictures are stored as
 * shared, constant frames: setting one swaps the pointer and leaves the old pixels to whoever
 * still holds them.
 */
#include "platform/sim/window_capture_sim.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace platform::sim {
namespace {

// The log pointer is set once, before a capturer can exist, and is used without mu. A window
// missing from frames has no picture, which is not an error.
struct Shared {
  std::shared_ptr<CallLog> log;
  mutable std::mutex mu;  // guards everything below
  std::map<uint32_t, std::shared_ptr<const Frame>> frames;
  std::optional<std::string> open_error;
  size_t open = 0;
};

class SimCapturer final : public WindowCapturer {
 public:
  SimCapturer(std::shared_ptr<Shared> shared, uint32_t window) : shared_(std::move(shared)), window_(window) {}
  // Takes back the count that open() added. The record is written after the inner block has
  // released the mutex.
  ~SimCapturer() override {
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      --shared_->open;
    }
    shared_->log->record("window_capture", {{"call", "close"}, {"window", window_}});
  }

  const Frame* frame() override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    auto it = shared_->frames.find(window_);
    // Sharing ownership keeps the pixels alive after the lock is released, even if set_frame() or
    // clear_frame() drops them from the map. The next call replaces held_, so the caller must not
    // use the earlier pointer after that. A window without a picture gives null.
    held_ = it == shared_->frames.end() ? nullptr : it->second;
    return held_.get();
  }

 private:
  const std::shared_ptr<Shared> shared_;
  const uint32_t window_;
  std::shared_ptr<const Frame> held_;  // valid until the next call
};

class SimWindowCaptureImpl final : public SimWindowCapture {
 public:
  explicit SimWindowCaptureImpl(std::shared_ptr<CallLog> log) : shared_(std::make_shared<Shared>()) {
    shared_->log = std::move(log);
  }

  common::Result<std::unique_ptr<WindowCapturer>> open(uint32_t id, uint32_t width, uint32_t height) override {
    shared_->log->record("window_capture", {{"call", "open"}, {"window", id}, {"width", width}, {"height", height}});
    std::lock_guard<std::mutex> lock(shared_->mu);
    // Only opening checks the error, so capturers that are already open go on answering frames.
    // The window need not have a picture yet: its capturer answers null until one is set.
    if (shared_->open_error) return common::Error("capture_failed", *shared_->open_error);
    ++shared_->open;
    return std::unique_ptr<WindowCapturer>(std::make_unique<SimCapturer>(shared_, id));
  }

  void set_frame(uint32_t window, Frame frame) override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    // Makes a new frame and does not write into the old one, which a capturer may have handed out
    // and its caller may be reading without the lock.
    shared_->frames[window] = std::make_shared<const Frame>(std::move(frame));
  }
  void clear_frame(uint32_t window) override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->frames.erase(window);
  }
  void set_open_error(std::optional<std::string> error) override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->open_error = std::move(error);
  }
  size_t open_capturers() const override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    return shared_->open;
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    nlohmann::json windows = nlohmann::json::array();
    for (const auto& [id, f] : shared_->frames) {
      windows.push_back({{"id", id}, {"width", f->width}, {"height", f->height}});
    }
    return {{"open", shared_->open},
            {"openError", shared_->open_error ? nlohmann::json(*shared_->open_error) : nlohmann::json(nullptr)},
            {"windows", windows}};
  }

  common::Status control(const nlohmann::json& c) override {
    if (c.contains("openError")) {
      const auto& e = c.at("openError");
      set_open_error(e.is_null() ? std::nullopt : std::optional<std::string>(e.get<std::string>()));
    }
    if (c.contains("window")) {
      const auto id = c.at("window").get<uint32_t>();
      // With a window given, the frame key must be present, since at() throws without it; an
      // explicit null is what clears the picture.
      const auto& f = c.at("frame");
      if (f.is_null()) {
        clear_frame(id);
      } else {
        std::vector<OutlineBox> boxes;
        for (const auto& b : f.value("outlines", nlohmann::json::array())) {
          boxes.push_back({b.at("x").get<uint32_t>(), b.at("y").get<uint32_t>(), b.at("w").get<uint32_t>(),
                           b.at("h").get<uint32_t>()});
        }
        const auto width = f.at("width").get<uint32_t>();
        const auto height = f.at("height").get<uint32_t>();
        // Checked before anything is drawn, because the size decides the allocation: 8192 by 8192
        // at 4 bytes a pixel is already 268435456 bytes. A refused frame leaves the window's
        // earlier picture in place.
        if (width > 8192 || height > 8192) return common::Error("invalid_control", "a frame is at most 8192 pixels a side");
        set_frame(id, outlined_frame(width, height, boxes));
      }
    }
    return common::ok_status();
  }

 private:
  const std::shared_ptr<Shared> shared_;
};

}  // namespace

std::shared_ptr<SimWindowCapture> make_window_capture(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimWindowCaptureImpl>(std::move(log));
}

Frame outlined_frame(uint32_t width, uint32_t height, const std::vector<OutlineBox>& outlines, uint32_t thickness) {
  Frame f;
  f.width = width;
  f.height = height;
  // Rows are packed without padding: a width of 1280 gives 5120 bytes a row. Widening to size_t
  // first keeps the products out of 32-bit arithmetic.
  f.bytes_per_row = size_t{width} * 4;
  f.data.assign(f.bytes_per_row * height, 0);
  auto put = [&](uint32_t x, uint32_t y, uint8_t b, uint8_t g, uint8_t r) {
    // Clips outlines that reach past the picture, which would otherwise write outside the buffer.
    // Inside it, x 2 and y 1 at width 1280 give byte 5120 + 8 = 5128, stored in the order blue,
    // green, red.
    if (x >= width || y >= height) return;
    uint8_t* p = &f.data[size_t{y} * f.bytes_per_row + size_t{x} * 4];
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 255;
  };
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) put(x, y, 40, 40, 40);
  }
  for (const auto& o : outlines) {
    for (uint32_t y = o.y; y < o.y + o.h; ++y) {
      for (uint32_t x = o.x; x < o.x + o.w; ++x) {
        // The outline lies inside its rectangle: x 100, w 400 and thickness 4 mark columns 100 to
        // 103 and 496 to 499. The min() keeps the unsigned subtraction from wrapping for narrow
        // boxes: x 0 and w 2 give 0 + 2 - 2 = 0, where 2 - 4 would become a huge number.
        const bool edge = x < o.x + thickness || x >= o.x + o.w - std::min(thickness, o.w) || y < o.y + thickness ||
                          y >= o.y + o.h - std::min(thickness, o.h);
        if (edge) put(x, y, 60, 220, 40);
      }
    }
  }
  return f;
}

}  // namespace platform::sim
