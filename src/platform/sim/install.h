// Brings up every simulated facility, so the first dump already lists them
// all. Called once at start-up and by tests that reset the platform.
#pragma once

namespace platform::sim {
void install_all();
}
