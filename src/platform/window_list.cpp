/*
 * Stands in for window listing and window capture on desktops that offer neither: both objects
 * keep the reason given at creation and answer with it.
 */
#include "platform/window_capture.h"
#include "platform/window_list.h"

namespace platform {
namespace {

class UnsupportedWindowList final : public WindowList {
 public:
  explicit UnsupportedWindowList(std::string why_not) : why_not_(std::move(why_not)) {}
  bool supported(std::string* why_not) const override {
    if (why_not) *why_not = why_not_;
    return false;
  }
  // Nothing, where an empty vector would claim that the list was read and held no windows.
  std::optional<std::vector<DesktopWindow>> windows() override { return std::nullopt; }

 private:
  const std::string why_not_;
};

class UnsupportedWindowCapture final : public WindowCapture {
 public:
  explicit UnsupportedWindowCapture(std::string why_not) : why_not_(std::move(why_not)) {}
  common::Result<std::unique_ptr<WindowCapturer>> open(uint32_t, uint32_t, uint32_t) override {
    // The id and size are ignored; each call fails with the same code and the stored reason.
    return common::Error("capture_unsupported", why_not_);
  }

 private:
  const std::string why_not_;
};

}  // namespace

std::shared_ptr<WindowList> unsupported_window_list(std::string why_not) {
  return std::make_shared<UnsupportedWindowList>(std::move(why_not));
}

std::shared_ptr<WindowCapture> unsupported_window_capture(std::string why_not) {
  return std::make_shared<UnsupportedWindowCapture>(std::move(why_not));
}

}  // namespace platform
