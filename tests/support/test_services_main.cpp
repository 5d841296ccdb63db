// sorvane_test_services: the loopback account service of the test kit as a
// program of its own, for browser tests that run the real binary against it.
//
//   $ sorvane_test_services
//   {"accountService":"https://127.0.0.1:40123","caFile":"/tmp/.../ca.pem"}
//
// The one line on standard output says where the service listens and which
// certificate authority to trust (hand it to the program as SSL_CERT_FILE).
// The service completes a browser sign-in with its defaults (AccountService's
// built-in routes); with --developer the user who signs in has a developer
// profile ("is_developer" true). The program runs until its standard input closes or it
// gets SIGTERM or SIGINT, then removes its temporary files and exits with 0.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/account_service.h"

int main(int argc, char** argv) {
  // Blocked before any thread starts, so every thread leaves them to sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    testkit::AccountService service;
    if (argc > 1 && std::string_view(argv[1]) == "--developer") {
      service.set_sign_in_user({testkit::DEFAULT_SIGN_IN_USER, "Test User", "test.user@example.com", std::nullopt, true});
    }
    const nlohmann::json ready = {{"accountService", service.base_url()}, {"caFile", service.ca_file().string()}};
    std::cout << ready.dump() << std::endl;

    // The test that started us may die without a signal: its end closes our input.
    std::thread([] {
      char buf[256];
      while (true) {
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
      }
      ::kill(::getpid(), SIGTERM);
    }).detach();

    int sig = 0;
    sigwait(&stop_signals, &sig);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sorvane_test_services: %s\n", e.what());
    return 1;
  }
  return 0;
}
