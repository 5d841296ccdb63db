#include "offline/engine.h"

#include <atomic>

namespace offline {
namespace {
std::atomic<unsigned> SHUTDOWNS{0};  // written by shutdown, read by tests
}

void shutdown() { SHUTDOWNS.fetch_add(1); }

unsigned shutdown_count() { return SHUTDOWNS.load(); }

}  // namespace offline
