// The one thread of a test process that runs native windows. WebKit takes
// the first thread that starts it for its main thread for good, and its
// clean-up when that thread ends can wait forever for work of its own
// threads: every native backend a test process makes (one test's, then the
// next one's in the same suite) runs its loop on this thread, one after
// another, and the thread lives as long as the process.
//
//   auto done = testkit::run_on_ui_thread([&] { ... run the loop ... });
//   done.wait();
#pragma once

#include <functional>
#include <future>

namespace testkit {

// Queues `job` for the process's UI thread (made on first use) and returns
// at once; the future is ready once the job has run. Jobs run one at a time,
// in order: a job that never returns holds up every later one.
std::future<void> run_on_ui_thread(std::function<void()> job);

}  // namespace testkit
