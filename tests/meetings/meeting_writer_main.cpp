// A child process for the meeting store's kill test: changes one meeting
// through the store's update rule without end, writing slowly so that a kill
// lands in the middle of a write, until it is killed.
//
//   sorvane_meeting_writer <data folder> <user id> <meeting id> <first round>
//
// Round n sets the title, every turn's text and the one tag to "round <n>",
// so a record mixed from two writes shows as texts that disagree. Prints
// "writer ready" once the first round is written.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/write_fault_testing.h"
#include "meetings/store.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <data folder> <user id> <meeting id> <first round>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path data = argv[1];
  const std::string user = argv[2];
  const std::string id = argv[3];
  uint64_t round = std::strtoull(argv[4], nullptr, 10);
  host::set_write_fault(common::WriteFault::SlowWrites);
  meetings::StoreEnv env;
  env.data_dir = [data] { return std::optional(data); };
  env.now_ms = [] { return uint64_t{0}; };  // the update rule still moves the stamp forward
  meetings::MeetingStore store(std::move(env));
  for (bool first = true;; first = false, ++round) {
    const std::string words = "round " + std::to_string(round);
    auto changed = store.update(user, id, [&words](meetings::Meeting& m) {
      m.title = words;
      for (auto& turn : m.turns) turn.text = words;
      m.tags = {words};
    });
    if (!changed) {
      std::fprintf(stderr, "update failed: %s\n", changed.error().message.c_str());
      return 1;
    }
    if (first) {
      std::printf("writer ready\n");
      std::fflush(stdout);
    }
  }
}
