// Start-up bench: time from process start until the program prints the
// address of "main" and until that page has been served (its launch address
// answers 303 with the window's cookie, then the page), and peak memory once
// the program sits idle.
//
//   build/bench/bench_startup [runs=5] [idle_ms=2000]
//
// Each run starts the real program with a fresh temporary HOME, reads the
// address of "main" from its output, fetches the page, waits, and reads the
// process's peak resident size (VmHWM) before quitting it with SIGTERM.
//
// The reference, measured in the same runs: the program with its media,
// network, text and desktop modules (FFmpeg's libraries, libsndfile, libpulse,
// libcurl, libarchive, ICU, libsecret, sd-bus, GLib's and libpng, which it
// loads only on first use) preloaded, i.e. loading before main what a program
// linked against them loads.
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

bool fetch(const std::string& url) {
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
  // The launch address trades its token for the window's cookie and sends the
  // browser on to the page, which asks for that cookie.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 3L);
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  return rc == CURLE_OK && status == 200;
}

// A figure of /proc/<pid>/status ("VmHWM:", "VmRSS:") in KiB.
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

struct Sample {
  double ms_to_address = 0;
  double ms_to_served = 0;
  long peak_kib = 0;
  long rss_start_kib = 0;  // 1 s after the page was served
  long rss_idle_kib = 0;   // after the long idle
};

// The program's environment: ours, plus LD_PRELOAD=<the modules> for the reference.
std::vector<std::string> child_environment(bool media_at_start) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("LD_PRELOAD=", 0) != 0) env.push_back(*e);
  }
  if (media_at_start) {
    const auto dir = std::filesystem::path(SORVANE_BINARY).parent_path();
    env.push_back("LD_PRELOAD=" + (dir / "sorvane-media.so").string() + ":" + (dir / "sorvane-pulse.so").string() + ":" +
                   (dir / "sorvane-net.so").string() + ":" + (dir / "sorvane-text.so").string() + ":" + (dir / "sorvane-desktop.so").string());
  }
  return env;
}

bool one_run(int idle_ms, bool media_at_start, Sample& out, int long_idle_s = 0) {
  char home_tmpl[] = "/tmp/sorvane-bench-XXXXXX";
  if (!mkdtemp(home_tmpl)) return false;
  const std::string home = home_tmpl;
  std::vector<std::string> env_s;
  for (const std::string& kv : child_environment(media_at_start)) {
    if (kv.rfind("HOME=", 0) == 0 || kv.rfind("XDG_RUNTIME_DIR=", 0) == 0 || kv.rfind("SORVANE_BROWSER=", 0) == 0) {
      continue;
    }
    env_s.push_back(kv);
  }
  env_s.push_back("HOME=" + home);
  env_s.push_back("XDG_RUNTIME_DIR=" + home);
  std::vector<char*> envp;
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);

  int out_pipe[2];
  if (pipe(out_pipe) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(SORVANE_BINARY), nullptr};
  pid_t pid;
  const auto t0 = Clock::now();
  int rc = posix_spawn(&pid, SORVANE_BINARY, &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(out_pipe[1]);
  if (rc != 0) return false;

  std::string text, url;
  char buf[4096];
  while (url.empty()) {
    ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    auto at = text.find("[Host] window \"main\" at ");
    if (at != std::string::npos) {
      auto start = text.find("http://", at);
      auto end = text.find('\n', start);
      if (end != std::string::npos) url = text.substr(start, end - start);
    }
  }
  out.ms_to_address = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  bool ok = !url.empty() && fetch(url);
  out.ms_to_served = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (long_idle_s > 0) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    out.rss_start_kib = status_kib(pid, "VmRSS:");
    std::this_thread::sleep_until(Clock::now() + std::chrono::seconds(long_idle_s - 1));
    out.rss_idle_kib = status_kib(pid, "VmRSS:");
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(idle_ms));
  }
  out.peak_kib = status_kib(pid, "VmHWM:");
  kill(pid, SIGTERM);
  int st;
  waitpid(pid, &st, 0);
  close(out_pipe[0]);
  std::filesystem::remove_all(home);
  return ok;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Time from spawning the program until it ends at once in `main` (its
// converter helper refusing a bad option): the dynamic loader, the shared
// libraries' and the program's own start-up before `main`.
double ms_before_main(bool media_at_start) {
  std::vector<std::string> env_s = child_environment(media_at_start);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  char flag[] = "--sorvane-aac-convert", option[] = "-f", value[] = "none";
  char* argv[] = {const_cast<char*>(SORVANE_BINARY), flag, option, value, nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const auto t0 = Clock::now();
  const int rc = posix_spawn(&pid, SORVANE_BINARY, &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st;
  waitpid(pid, &st, 0);
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void report(const char* name, std::vector<double> v, const char* unit) {
  std::sort(v.begin(), v.end());
  std::printf("%-28s min %9.1f  median %9.1f  max %9.1f %s\n", name, v.front(), v[v.size() / 2], v.back(), unit);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int idle_ms = argc > 2 ? std::max(0, std::atoi(argv[2])) : 2000;
  const int long_idle_s = argc > 3 ? std::max(0, std::atoi(argv[3])) : 60;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::vector<double> address, served, peak, before_main, ref_address, ref_before_main;
  for (int i = 0; i < runs; ++i) {
    Sample s, ref;
    if (!one_run(idle_ms, false, s) || !one_run(0, true, ref)) {
      std::fprintf(stderr, "run %d failed: the page of \"main\" was not served\n", i + 1);
      return 1;
    }
    before_main.push_back(ms_before_main(false));
    ref_before_main.push_back(ms_before_main(true));
    address.push_back(s.ms_to_address);
    ref_address.push_back(ref.ms_to_address);
    served.push_back(s.ms_to_served);
    peak.push_back(static_cast<double>(s.peak_kib) / 1024.0);
  }
  Sample idle;
  if (long_idle_s > 1 && !one_run(0, false, idle, long_idle_s)) {
    std::fprintf(stderr, "the idle run failed: the page of \"main\" was not served\n");
    return 1;
  }
  std::printf("%d runs of %s\n", runs, SORVANE_BINARY);
  report("start until main", before_main, "ms");
  report("start to \"main\" address", address, "ms");
  report("start to \"main\" page served", served, "ms");
  report("peak memory at idle", peak, "MiB");
  report("reference: until main", ref_before_main, "ms");
  report("reference: to address", ref_address, "ms");
  std::printf("figure start_to_address_ms %.1f ms\n", median(address));
  std::printf("figure before_main_ms %.1f ms\n", median(before_main));
  std::printf("figure before_main_share %.0f %%\n", 100.0 * median(before_main) / median(address));
  std::printf("figure start_to_page_served_ms %.1f ms\n", median(served));
  std::printf("figure idle_peak_memory %.1f MiB\n", median(peak));
  std::printf("figure reference_media_at_start_start_to_address_ms %.1f ms\n", median(ref_address));
  std::printf("figure reference_media_at_start_before_main_ms %.1f ms\n", median(ref_before_main));
  if (long_idle_s > 1) {
    std::printf("figure rss_at_start_mib %.1f MiB\n", static_cast<double>(idle.rss_start_kib) / 1024.0);
    std::printf("figure rss_after_idle_mib %.1f MiB\n", static_cast<double>(idle.rss_idle_kib) / 1024.0);
  }
  curl_global_cleanup();
  return 0;
}
