// Linked into every test program: a test that crashes prints the signal and
// the stack it crashed on before it ends as it would have, so that a crash
// seen once (on a loaded CI machine, say) can be read from the log.
#include <execinfo.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <initializer_list>

namespace {

void report(int sig) {
  const char* name = sigabbrev_np(sig);  // a static string: safe in a handler, unlike strsignal
  if (name == nullptr) name = "?";
  const char head[] = "\n*** crashed with signal SIG";
  (void)!write(STDERR_FILENO, head, sizeof(head) - 1);
  (void)!write(STDERR_FILENO, name, strlen(name));
  (void)!write(STDERR_FILENO, "; stack:\n", 9);
  void* frames[64];
  const int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  // Ended the way it would have been without us.
  signal(sig, SIG_DFL);
  raise(sig);
}

struct Install {
  Install() {
    // backtrace() loads libgcc on first use, which must not happen inside the handler.
    void* warm[1];
    backtrace(warm, 1);
    struct sigaction sa {};
    sa.sa_handler = report;
    sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
  }
} const install;

}  // namespace
