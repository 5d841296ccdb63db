// The on-device engine's life, as the rest of the program sees it.
#pragma once

namespace offline {

// Stops all on-device work at once: late work drops its effects, the local
// servers stop, the phase becomes "off". Never fails; fine to call when
// nothing runs (the exit path calls it twice). Any thread.
void shutdown();

// How many times shutdown ran (for tests of the exit sequence).
unsigned shutdown_count();

}  // namespace offline
