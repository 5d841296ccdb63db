// The notes jobs of this run of the program, by meeting: an entry while a job
// for the meeting runs (no error), or after its last job failed (the error).
// The Meetings page reads it through `meeting_get` ("summarizing",
// "summaryError").
//
//   auto& jobs = app.state<meeting_notes::MeetingNotesState>()->summaries;
//   jobs.set(id, std::nullopt);              // a job runs
//   jobs.set(id, "The meeting API said no."); // it failed
//   if (auto entry = jobs.find(id)) ...      // entry->error
//   jobs.erase(id);                          // done: no entry
//   if (jobs.begin(id)) spawn(...);          // one job per meeting
//
// Any thread; its own lock is held only to read or change an entry, never
// with the meeting store's.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace meeting_notes {

class SummaryJobs {
 public:
  struct Entry {
    std::optional<std::string> error;  // none: the job runs
  };

  std::optional<Entry> find(const std::string& meeting_id) const {
    std::lock_guard<std::mutex> held(mu_);
    auto it = entries_.find(meeting_id);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void set(const std::string& meeting_id, std::optional<std::string> error) {
    std::lock_guard<std::mutex> held(mu_);
    entries_[meeting_id] = Entry{std::move(error)};
  }
  // Marks a job as running unless one runs already (then false): the test
  // and the mark are one step, so two starts give one job. Replaces an
  // earlier failure.
  bool begin(const std::string& meeting_id) {
    std::lock_guard<std::mutex> held(mu_);
    auto it = entries_.find(meeting_id);
    if (it != entries_.end() && !it->second.error) return false;
    entries_[meeting_id] = Entry{};
    return true;
  }
  // Records a failure only while no new job runs for the meeting.
  void fail_if_idle(const std::string& meeting_id, std::string error) {
    std::lock_guard<std::mutex> held(mu_);
    auto it = entries_.find(meeting_id);
    if (it != entries_.end() && !it->second.error) return;
    entries_[meeting_id] = Entry{std::move(error)};
  }
  void erase(const std::string& meeting_id) {
    std::lock_guard<std::mutex> held(mu_);
    entries_.erase(meeting_id);
  }

 private:
  mutable std::mutex mu_;  // guards entries_
  std::map<std::string, Entry> entries_;
};

}  // namespace meeting_notes
