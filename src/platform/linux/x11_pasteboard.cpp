/*
 * Translates between the program's pasteboard types and X selection targets on top of a
 * SelectionClipboard. Writing takes two steps: clear_contents takes ownership with nothing to
 * serve, then set_string or write_items adds to what is owned, and both refuse when ownership has
 * gone. Each addition folds the owned targets into types with collapse, merges the new data and
 * spreads the result out again with expand, under one mutex so that two writers do not lose each
 * other's data. Reading goes straight to the clipboard without that mutex.
 */
#include "platform/linux/x11_pasteboard.h"

#include <algorithm>
#include <mutex>

namespace platform {

namespace {

struct TypeTargets {
  std::string_view type;
  std::vector<std::string_view> targets;  // the first is the one read first
};

// Order matters twice: string_for_type tries the targets from left to right, and expand lays them
// out in that order.
const std::vector<TypeTargets>& known_types() {
  static const std::vector<TypeTargets> table = {
      {pasteboard_type::PLAIN_TEXT, {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}},
      {pasteboard_type::HTML, {"text/html"}},
      {pasteboard_type::RTF, {"text/rtf", "application/rtf"}},
  };
  return table;
}

// The X targets a pasteboard type is served as.
std::vector<std::string> targets_for(std::string_view type) {
  for (const auto& t : known_types()) {
    if (t.type == type) return {t.targets.begin(), t.targets.end()};
  }
  // An unknown type is its own target, and type_for does the reverse, so image/png passes through
  // both ways unchanged.
  return {std::string(type)};
}

// The pasteboard type an X target stands for.
std::string type_for(std::string_view target) {
  for (const auto& t : known_types()) {
    if (std::find(t.targets.begin(), t.targets.end(), target) != t.targets.end()) return std::string(t.type);
  }
  return std::string(target);
}

// Representations (type, bytes) -> targets, every alias of a known type.
ClipboardTargets expand(const std::vector<std::pair<std::string, std::string>>& representations) {
  ClipboardTargets out;
  for (const auto& [type, data] : representations) {
    for (auto& target : targets_for(type)) {
      // Plain text "hi" becomes three targets, each with the bytes hi. A target that comes twice
      // keeps its place and takes the later bytes.
      auto same = std::find_if(out.begin(), out.end(), [&](const auto& t) { return t.first == target; });
      if (same != out.end()) {
        same->second = data;
      } else {
        out.emplace_back(std::move(target), data);
      }
    }
  }
  return out;
}

// Targets -> representations, one per type, the preferred target's bytes.
std::vector<std::pair<std::string, std::string>> collapse(const ClipboardTargets& targets) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [target, data] : targets) {
    const std::string type = type_for(target);
    // The first target of a type wins: UTF8_STRING with a, then text/plain with b, gives one plain
    // text entry with a.
    if (std::none_of(out.begin(), out.end(), [&](const auto& r) { return r.first == type; })) {
      out.emplace_back(type, data);
    }
  }
  return out;
}

class X11Pasteboard final : public Pasteboard {
 public:
  X11Pasteboard(std::shared_ptr<SelectionClipboard> clipboard, bool watched)
      : clipboard_(std::move(clipboard)), watched_(watched) {}

  int64_t clear_contents() override {
    std::lock_guard lock(mutex_);
    auto count = clipboard_->own({});
    // When the selection cannot be taken, the current count is returned instead.
    return count ? *count : clipboard_->change_count();
  }

  bool set_string(std::string_view text, std::string_view type) override {
    std::lock_guard lock(mutex_);
    auto mine = clipboard_->owned();
    if (!mine) return false;  // someone else took it since clear_contents
    auto representations = collapse(*mine);
    auto same = std::find_if(representations.begin(), representations.end(),
                             [&](const auto& r) { return r.first == type; });
    if (same != representations.end()) {
      same->second = std::string(text);
    } else {
      representations.emplace_back(std::string(type), std::string(text));
    }
    return clipboard_->set_targets(expand(representations)).ok();
  }

  std::optional<std::string> string_for_type(std::string_view type) override {
    for (const auto& target : targets_for(type)) {
      // The limit is given to each read, so plain text may go through three of them before it
      // counts as missing.
      if (auto got = clipboard_->read(target, PASTEBOARD_READ_LIMIT)) return std::move(*got);
    }
    return std::nullopt;
  }

  std::vector<std::string> types() override {
    std::vector<std::string> out;
    auto targets = clipboard_->targets(PASTEBOARD_READ_LIMIT);
    if (!targets) return out;
    for (const auto& target : *targets) {
      std::string type = type_for(target);
      if (std::find(out.begin(), out.end(), type) == out.end()) out.push_back(std::move(type));
    }
    return out;
  }

  int64_t change_count() override { return clipboard_->change_count(); }

  std::vector<PasteboardItem> items() override {
    auto all = clipboard_->read_all(PASTEBOARD_READ_LIMIT);
    // A failed read and an empty clipboard both give no item, not one item without
    // representations.
    if (!all || all->empty()) return {};
    return {PasteboardItem{collapse(*all)}};
  }

  bool write_items(const std::vector<PasteboardItem>& items) override {
    std::lock_guard lock(mutex_);
    auto mine = clipboard_->owned();
    if (!mine) return false;
    auto representations = collapse(*mine);
    for (const auto& item : items) {
      // Items are flattened into one. Duplicates are left in here: if two items carry plain text,
      // expand lets the later one win, over what was owned before as well.
      for (const auto& r : item.representations) representations.push_back(r);
    }
    return clipboard_->set_targets(expand(representations)).ok();
  }

  bool watch_paste(std::function<void()> seen) override {
    if (!watched_) return false;
    clipboard_->watch_requests(std::move(seen));
    return true;
  }

  void stop_watching_paste() override {
    if (watched_) clipboard_->stop_watching();
  }

 private:
  std::mutex mutex_;  // one read-modify-write of what we serve at a time
  const std::shared_ptr<SelectionClipboard> clipboard_;
  const bool watched_;
};

}  // namespace

std::shared_ptr<Pasteboard> x11_pasteboard(std::shared_ptr<X11Clipboard> clipboard) {
  return std::make_shared<X11Pasteboard>(std::move(clipboard), true);
}

std::shared_ptr<Pasteboard> selection_pasteboard(std::shared_ptr<SelectionClipboard> clipboard, bool watched) {
  return std::make_shared<X11Pasteboard>(std::move(clipboard), watched);
}

}  // namespace platform
