// The general pasteboard (the system clipboard): one set of representations of
// the last copied thing, each under a type name ("public.utf8-plain-text",
// "public.html", "public.rtf"), and a change count that every new owner raises.
//
//   auto& pb = app.desktop().pasteboard();
//   pb.clear_contents();                                   // take ownership; the count goes up
//   if (!pb.set_string(text, platform::pasteboard_type::PLAIN_TEXT)) ...  // refused
//
// set_string does not clear: it adds or replaces one representation of what
// the pasteboard holds now (its first item). Whole contents (several items,
// any type, any bytes) are read with items() and put back with write_items. Any thread; calls may overlap, and another
// application may take the pasteboard between any two calls (the change count
// tells).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

namespace pasteboard_type {
inline constexpr std::string_view PLAIN_TEXT = "public.utf8-plain-text";
inline constexpr std::string_view HTML = "public.html";
inline constexpr std::string_view RTF = "public.rtf";
}  // namespace pasteboard_type

// One thing on the pasteboard, in every representation it was given:
// (type, data) pairs in the order they were written; data is bytes (UTF-8 for
// the text types).
struct PasteboardItem {
  std::vector<std::pair<std::string, std::string>> representations;
  bool operator==(const PasteboardItem&) const = default;
};

// Simulated on this platform (platform/sim/pasteboard_sim.h).
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // Empties the pasteboard and answers the new change count.
  virtual int64_t clear_contents() = 0;
  // Stores `text` (UTF-8) under `type`; false when the pasteboard refuses.
  virtual bool set_string(std::string_view text, std::string_view type) = 0;
  // The text stored under `type`; nothing when there is none.
  virtual std::optional<std::string> string_for_type(std::string_view type) = 0;
  // The types held now, in the order they were written.
  virtual std::vector<std::string> types() = 0;
  virtual int64_t change_count() = 0;
  // Everything the pasteboard holds now, item by item.
  virtual std::vector<PasteboardItem> items() = 0;
  // Adds these items after what is there (the caller clears first to
  // replace). A representation the pasteboard refuses is left out and the
  // rest still written; false when any was refused.
  virtual bool write_items(const std::vector<PasteboardItem>& items) = 0;

  // Whether the application a paste goes to took it. Where the desktop lets
  // the program see another application ask for what it wrote, this arms a
  // watch that runs `seen` once (on any thread) when the application in
  // front asks for the data, and answers true; a later call replaces the
  // watch. Where nothing of the kind can be seen it answers false, and a
  // paste is taken on trust.
  virtual bool watch_paste(std::function<void()> seen) {
    (void)seen;
    return false;
  }
  virtual void stop_watching_paste() {}
};

}  // namespace platform
