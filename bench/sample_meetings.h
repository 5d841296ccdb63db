// The meetings the meeting benches work on: a finished recording of `turns`
// turns between two named speakers, each turn a sentence or two of the same
// planning talk, under an id and a day of its own for each `n`.
//
//   auto m = bench::sample_meeting(n, 200);   // then add what the bench needs (notes, a chat)
//
// Every field but the engines is set; the engines are the bench's to say.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "meetings/record.h"

namespace bench {

inline meetings::Meeting sample_meeting(uint64_t n, size_t turns) {
  static constexpr const char* SENTENCES[] = {
      "So I think we should move the launch to next week because the review is not finished yet.",
      "Right, and legal still wants another look at the terms before anything goes out.",
      "Can we at least send the beta to the ten customers who asked for it?",
      "Yes, that works for me, as long as support knows what to expect on Monday.",
  };
  meetings::Meeting m;
  char id[40];
  std::snprintf(id, sizeof id, "%08llx-0000-4000-8000-%012llx", static_cast<unsigned long long>(n),
                static_cast<unsigned long long>(n));
  m.id = id;
  m.title = "Weekly planning " + std::to_string(n);
  m.created_at_ms = 1'700'000'000'000 + n * 86'400'000;
  m.updated_at_ms = m.created_at_ms + 2000;
  m.duration_seconds = static_cast<double>(turns) * 4.8;
  m.source = "recording";
  m.status = "ready";
  m.auto_title = false;
  m.speakers = {{"s1", "You"}, {"s2", "Ines Moreau"}};
  for (size_t i = 0; i < turns; ++i) {
    const double start = static_cast<double>(i) * 4.8;
    m.turns.push_back({i % 2 ? "s2" : "s1", start, start + 4.25, SENTENCES[i % 4]});
  }
  m.tags = {"Planning", "Launch"};
  return m;
}

}  // namespace bench
