// The names read off the meeting window during one recording, in the order
// they were read: the screen-name watcher appends, the speaker naming reads.
// The recording owns the list and hands it to the watcher
// (recorder/screen_hints.h).
//
//   auto sightings = std::make_shared<recorder::Sightings>();
//   sightings->append({"Ana Ruiz", 12.3, false});
//   for (const auto& s : sightings->snapshot()) ...
//
// Thread-safe: its own lock, held only to append or copy. A caller that also
// holds the recording's levels takes those first.
#pragma once

#include <mutex>
#include <vector>

#include "recorder/meeting_hints/sighting.h"

namespace recorder {

class Sightings {
 public:
  void append(meeting_hints::Sighting sighting) {
    std::lock_guard lock(mu_);
    list_.push_back(std::move(sighting));
  }
  std::vector<meeting_hints::Sighting> snapshot() const {
    std::lock_guard lock(mu_);
    return list_;
  }
  size_t size() const {
    std::lock_guard lock(mu_);
    return list_.size();
  }

 private:
  mutable std::mutex mu_;  // guards list_
  std::vector<meeting_hints::Sighting> list_;
};

}  // namespace recorder
