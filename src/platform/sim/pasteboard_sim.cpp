/*
 * Models a pasteboard as an ordered list of items, each an ordered list of type and data pairs,
 * with a change count beside it. The application's writes are filtered through the set of refused
 * types and logged; contents arriving from another application bypass both. Clearing and takeovers
 * raise the change count, while set_string and write_items leave it alone. One mutex covers the
 * state, and since it is not recursive, methods that call a locking method must not hold it.
 */
#include "platform/sim/pasteboard_sim.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/sim/sim.h"

namespace platform {
namespace sim {
namespace {

// Text as the dump can carry it: bytes that are not UTF-8 become U+FFFD, so a
// page's odd text can never make the dump fail to serialise.
std::string dump_safe(std::string_view text) {
  // The default error handler would throw on a bad byte, so replacement is chosen for the dump;
  // parsing the quoted result then undoes the escaping. The bytes 61 FF 62 come back as "a",
  // U+FFFD, "b".
  const auto quoted = nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(quoted).get<std::string>();
}

class SimPasteboardImpl final : public SimPasteboard {
 public:
  explicit SimPasteboardImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  int64_t clear_contents() override {
    std::lock_guard<std::mutex> lock(mu_);
    items_.clear();
    // Raised even when the pasteboard was already empty.
    ++change_count_;
    log_->record("pasteboard", {{"call", "clear_contents"}, {"changeCount", change_count_}});
    return change_count_;
  }

  bool set_string(std::string_view text, std::string_view type) override {
    std::lock_guard<std::mutex> lock(mu_);
    // A refused type leaves the items untouched but is still logged, with accepted false.
    const bool accepted = refused_.count(std::string(type)) == 0;
    if (accepted) {
      // After a clear there is no item to write into, so the first string creates one; later
      // strings of other types join that same item.
      if (items_.empty()) items_.emplace_back();
      put(items_.front(), std::string(type), std::string(text));
    }
    log_->record("pasteboard", {{"call", "set_string"}, {"type", type}, {"text", dump_safe(text)}, {"accepted", accepted}});
    return accepted;
  }

  std::optional<std::string> string_for_type(std::string_view type) override {
    std::lock_guard<std::mutex> lock(mu_);
    // An empty pasteboard and a missing type both give nullopt, whereas a type stored with empty
    // text gives an empty string.
    if (items_.empty()) return std::nullopt;
    for (const auto& [t, text] : items_.front().representations) {
      if (t == type) return text;
    }
    return std::nullopt;
  }

  std::vector<std::string> types() override {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    if (items_.empty()) return out;
    for (const auto& item : items_.front().representations) out.push_back(item.first);
    return out;
  }

  int64_t change_count() override {
    std::lock_guard<std::mutex> lock(mu_);
    return change_count_;
  }

  std::vector<PasteboardItem> items() override {
    std::lock_guard<std::mutex> lock(mu_);
    return items_;
  }

  // Appends after the items already there, so a caller wanting a fresh pasteboard clears it first.
  // Refusal works per type: an item with an accepted image and a refused text keeps the image, and
  // the call returns false. An empty list returns true.
  bool write_items(const std::vector<PasteboardItem>& items) override {
    std::lock_guard<std::mutex> lock(mu_);
    bool all = true;
    nlohmann::json written = nlohmann::json::array();
    for (const auto& item : items) {
      PasteboardItem kept;
      nlohmann::json types = nlohmann::json::array();
      for (const auto& [type, data] : item.representations) {
        if (refused_.count(type) != 0) {
          all = false;
          continue;
        }
        put(kept, type, data);
        types.push_back(type);
      }
      // The log gets one entry per item passed in, even an empty one when all its types were
      // refused; such an item is not stored.
      written.push_back(types);
      if (!kept.representations.empty()) items_.push_back(std::move(kept));
    }
    log_->record("pasteboard", {{"call", "write_items"}, {"items", written}, {"accepted", all}});
    return all;
  }

  // Affects later writes only; data of that type already on the pasteboard stays.
  void refuse_type(std::string_view type, bool refused) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (refused) {
      refused_.insert(std::string(type));
    } else {
      refused_.erase(std::string(type));
    }
  }

  void take_by_other_application(std::vector<std::pair<std::string, std::string>> contents) override {
    PasteboardItem item;
    // All pairs form one item, and a repeated type keeps its first place with its last text: a=1,
    // b=2, a=3 becomes a=3, b=2.
    for (auto& [type, text] : contents) put(item, std::move(type), std::move(text));
    std::vector<PasteboardItem> items;
    if (!item.representations.empty()) items.push_back(std::move(item));
    take_items_by_other_application(std::move(items));
  }

  void take_items_by_other_application(std::vector<PasteboardItem> items) override {
    std::lock_guard<std::mutex> lock(mu_);
    items_ = std::move(items);
    // One takeover counts once, however many items it brings.
    ++change_count_;
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    // The types go in a separate array because JSON objects here sort their keys and would lose
    // the item's order.
    nlohmann::json types = nlohmann::json::array();
    nlohmann::json contents = nlohmann::json::object();
    if (!items_.empty()) {
      for (const auto& [type, text] : items_.front().representations) {
        types.push_back(type);
        contents[type] = dump_safe(text);
      }
    }
    nlohmann::json all = nlohmann::json::array();
    for (const auto& item : items_) {
      nlohmann::json one = nlohmann::json::object();
      for (const auto& [type, data] : item.representations) one[type] = dump_safe(data);
      all.push_back(one);
    }
    return {{"changeCount", change_count_}, {"types", types}, {"contents", contents}, {"items", all},
            {"refused", refused_}};
  }

  common::Status control(const nlohmann::json& c) override {
    if (!c.contains("refuse") && !c.contains("contents") && !c.contains("items")) {
      return common::Error("invalid_control", "the pasteboard control sets refuse, contents or items");
    }
    if (auto it = c.find("refuse"); it != c.end()) {
      // The new set is built before refused_ is touched, so an entry that is not a string throws
      // and leaves the old set in place.
      std::set<std::string> refused;
      for (const auto& t : *it) refused.insert(t.get<std::string>());
      // The lock ends with this block, as the takeover calls below lock mu_ themselves.
      std::lock_guard<std::mutex> lock(mu_);
      refused_ = std::move(refused);
    }
    if (auto it = c.find("contents"); it != c.end()) {
      std::vector<std::pair<std::string, std::string>> contents;
      for (const auto& [type, text] : it->items()) contents.emplace_back(type, text.get<std::string>());
      take_by_other_application(std::move(contents));
    }
    // Applied after contents, so a control carrying both ends with these items and a count raised
    // by two.
    if (auto it = c.find("items"); it != c.end()) {
      std::vector<PasteboardItem> items;
      for (const auto& j : *it) {
        PasteboardItem item;
        for (const auto& [type, data] : j.items()) put(item, type, data.get<std::string>());
        items.push_back(std::move(item));
      }
      take_items_by_other_application(std::move(items));
    }
    return common::ok_status();
  }

 private:
  // A type written again keeps its place.
  static void put(PasteboardItem& item, std::string type, std::string data) {
    auto& reps = item.representations;
    // Searched linearly because the representations are a list whose order types() and the dump
    // report.
    auto it = std::find_if(reps.begin(), reps.end(), [&](const auto& r) { return r.first == type; });
    if (it != reps.end()) {
      it->second = std::move(data);
    } else {
      reps.emplace_back(std::move(type), std::move(data));
    }
  }

  const std::shared_ptr<CallLog> log_;
  std::mutex mu_;  // guards everything below
  std::vector<PasteboardItem> items_;  // the first is what the string calls see
  std::set<std::string> refused_;
  int64_t change_count_ = 0;
};

}  // namespace

std::shared_ptr<SimPasteboard> make_pasteboard(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimPasteboardImpl>(std::move(log));
}

}  // namespace sim
}  // namespace platform
