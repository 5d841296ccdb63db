// A child process for the outbox kill test: queues and drains usage records
// in the given outbox file without end, writing slowly so that a kill lands
// in the middle of a rewrite, until it is killed.
//
//   sorvane_outbox_writer <outbox file> <first sequence number>
//
// Each record is {"check": <seq * 7 + 3>, "client_event_id": "desktop-<seq>-0",
// "pad": <200 x "p">, "seq": <seq>}. Every other round, the first among them,
// also drains: the first queued record gets a reply, the second a transport
// failure, so the file grows to its 500 lines and every rewrite is long.
// Prints "writer ready" just before the first round, so that a kill soon
// after lands in its queueing or its drain as often as in later ones.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "account/usage_outbox.h"
#include "host/write_fault_testing.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <outbox file> <first sequence number>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path file = argv[1];
  uint64_t seq = std::strtoull(argv[2], nullptr, 10);
  host::set_write_fault(common::WriteFault::SlowWrites);
  account::UsageOutbox outbox([file] { return std::optional(file); });
  using Kind = account::account_gate::UsageDelivery::Kind;
  std::printf("writer ready\n");
  std::fflush(stdout);
  for (uint64_t round = 0;; ++round, ++seq) {
    nlohmann::json record = {{"seq", seq},
                             {"check", seq * 7 + 3},
                             {"client_event_id", "desktop-" + std::to_string(seq) + "-0"},
                             {"pad", std::string(200, 'p')}};
    outbox.enqueue(record);
    if (round % 2 == 0) {
      int n = 0;
      outbox.drain([&n](const nlohmann::json&, std::chrono::milliseconds) {
        return account::account_gate::UsageDelivery{.kind = ++n <= 1 ? Kind::Replied : Kind::Transport};
      });
    }
  }
}
