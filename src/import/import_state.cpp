/*
 * Keeps the import slot, the recorder's callback and the link tool options, each under its own
 * mutex, so no method here holds two of them at once. A job enters through occupy(), can be told
 * to stop through cancel(), and leaves only through vacate().
 */
#include "import/import_state.h"

namespace import {

void ImportState::connect_recorder(RecorderPort port) {
  std::lock_guard lock(port_mu_);
  port_ = std::move(port);
}

bool ImportState::recording() const {
  std::function<bool()> ask;
  {
    // Copied under the lock and called outside it, so the recorder's answer can't hold up or
    // deadlock connect_recorder().
    std::lock_guard lock(port_mu_);
    ask = port_.recording;
  }
  return ask && ask();
}

bool ImportState::occupy(ActiveImport job) {
  std::lock_guard lock(slot_mu_);
  if (slot_) return false;
  slot_.emplace(std::move(job));
  return true;
}

void ImportState::vacate() {
  std::optional<ActiveImport> ended;  // its busy mark goes after the lock
  std::lock_guard lock(slot_mu_);
  if (!slot_) return;
  ended.emplace(std::move(*slot_));
  slot_.reset();
}

bool ImportState::any() const {
  std::lock_guard lock(slot_mu_);
  return slot_.has_value();
}

bool ImportState::importing(std::string_view meeting_id) const {
  std::lock_guard lock(slot_mu_);
  return slot_ && slot_->meeting_id == meeting_id;
}

bool ImportState::cancel(std::string_view meeting_id) {
  std::lock_guard lock(slot_mu_);
  if (!slot_ || slot_->meeting_id != meeting_id) return false;
  // Only the flag changes; the slot stays occupied until the job notices it and vacates.
  slot_->stop->store(true);
  return true;
}

LinkToolOptions ImportState::link_tools() const {
  std::lock_guard lock(tools_mu_);
  if (!tools_) tools_ = LinkToolOptions::configured();
  return *tools_;
}

void ImportState::set_link_tools(LinkToolOptions options) {
  std::lock_guard lock(tools_mu_);
  tools_ = std::move(options);
}

}  // namespace import
