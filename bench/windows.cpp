// Windows bench: how soon the program's windows paint and what they cost, with
// the native web views and, in the same run, with Chromium's app mode.
//
//   DISPLAY=:N build/bench/bench_windows [runs=3] [native]   (an X display with a window manager)
//
// "native" leaves Chromium's runs out (quicker, for comparing changes to the
// native windows; the figures then have no reference).
// SORVANE_BENCH_PROGRAM names another build of the program to start (an
// earlier one, for a before and after at the same load); SORVANE_BENCH_WRAP
// a command the program starts under ("strace -f -tt -o /tmp/trace"), and
// each run then says when it started, by the wall clock, to line the trace up.
//
// Each run starts the real program with a fresh HOME and the test-control
// channel (a simulated desktop), and watches the screen as any X client can:
//   start_to_main_painted_ms  process start until the main window shows its page
//                             (its pixels are no longer one colour)
//   window_show_to_first_paint_ms  the pill, loaded and listening, hidden and
//                             shown again: until its pixels change (warm)
//   windows_pss_mib           the program and every process it started (web
//                             content, network, browsers), main and pill open;
//                             each run's line splits it by process, and the
//                             figures _program, _web and _network are those
//                             processes' own medians
//   windows_private_mib       the same counting only the private dirty pages
//                             (steady whatever else the machine runs, where
//                             PSS is not: see below)
// PSS divides a shared library's pages among every process that maps it, so
// the figure moves with whatever else runs on the machine (another WebKit
// program lowers it by tens of MiB); compare runs of one session, or the
// private figures. With nothing else sharing WebKit's libraries the native
// figure is about 230 MiB, most of it WebKit's own: its three processes each
// load libwebkit2gtk and the speech synthesiser's voices (about 7 MiB of
// relocated data each), and the web process draws through EGL, whose software
// driver loads libLLVM (about 50 MiB). Chromium's app mode cannot hide and
// show a window, so the pill's show figure has no reference.
// Chromium's figures come from SORVANE_BROWSER (Chromium app mode, one browser
// per window; as root without its sandbox). Medians are printed last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
constexpr const char* TOKEN = "bench-windows-token-0123456789";

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Polls `f` every 5 ms until it holds or `ms` passed.
bool poll(const std::function<bool()>& f, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

size_t keep(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

long post(uint16_t port, const std::string& path, const std::string& body) {
  CURL* c = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + path, got;
  curl_slist* headers = curl_slist_append(nullptr, (std::string("X-Sorvane-Test-Token: ") + TOKEN).c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &got);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
  long status = 0;
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return status;
}

struct Program {
  pid_t pid = -1;
  int out = -1;
  std::string text;
  uint16_t port = 0;
  fs::path home;
};

Program start(const std::map<std::string, std::string>& extra) {
  Program p;
  p.home = fs::temp_directory_path() / ("sorvane-bench-windows-" + std::to_string(getpid()) + "-" +
                                         std::to_string(Clock::now().time_since_epoch().count()));
  fs::create_directories(p.home);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("HOME=", 0) == 0 || v.rfind("SORVANE_", 0) == 0) continue;
    env.push_back(v);
  }
  env.push_back("HOME=" + p.home.string());
  env.push_back(std::string("SORVANE_TEST_CONTROL_TOKEN=") + TOKEN);
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return p;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  const char* other = std::getenv("SORVANE_BENCH_PROGRAM");
  std::vector<std::string> args;
  if (const char* wrap = std::getenv("SORVANE_BENCH_WRAP")) {
    std::istringstream words(wrap);
    for (std::string w; words >> w;) args.push_back(w);
  }
  args.push_back(other && *other ? other : SORVANE_BINARY);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnp(&p.pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  p.out = fds[0];
  return p;
}

// Reads the program's output until it names the bridge's port.
bool read_port(Program& p) {
  char buf[4096];
  while (p.port == 0) {
    ssize_t n = read(p.out, buf, sizeof buf);
    if (n <= 0) return false;
    p.text.append(buf, static_cast<size_t>(n));
    auto at = p.text.find("http://127.0.0.1:");
    if (at != std::string::npos) p.port = static_cast<uint16_t>(std::atoi(p.text.c_str() + at + 17));
  }
  return true;
}

// A process's parent, from /proc (0 when it is gone).
pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close_paren = stat.rfind(')');
  char state;
  int ppid = 0;
  if (close_paren == std::string::npos || std::sscanf(stat.c_str() + close_paren + 2, "%c %d", &state, &ppid) != 2) {
    return 0;
  }
  return ppid;
}

std::vector<pid_t> tree(pid_t root);

void stop(Program& p) {
  if (p.pid > 0) {
    // Started under a wrapper (a tracer), the program is its child: the
    // program is asked to end first, as it would be unwrapped.
    if (std::getenv("SORVANE_BENCH_WRAP")) {
      const auto all = tree(p.pid);
      for (size_t i = 1; i < all.size(); ++i) {
        if (parent_of(all[i]) == p.pid) kill(all[i], SIGTERM);
      }
    }
    kill(p.pid, SIGTERM);
    if (!poll([&] { return waitpid(p.pid, nullptr, WNOHANG) == p.pid; }, 10'000)) {
      kill(p.pid, SIGKILL);
      waitpid(p.pid, nullptr, 0);
    }
  }
  if (p.out >= 0) close(p.out);
  std::error_code ec;
  fs::remove_all(p.home, ec);
}

// The process and everything it started, by parent links.
std::vector<pid_t> tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (const pid_t ppid = parent_of(pid)) parent[pid] = ppid;
  }
  std::vector<pid_t> out{root};
  for (size_t i = 0; i < out.size(); ++i) {
    for (const auto& [pid, pp] : parent) {
      if (pp == out[i]) out.push_back(pid);
    }
  }
  return out;
}

// Memory of the process and everything it started: PSS (shared pages split
// among the processes that map them) and private dirty (pages written by the
// process alone: its heaps, its libraries' relocations; what the rest of the
// machine cannot change). `parts` gets both by process name (the program,
// WebKit's web and network processes, browsers...).
struct Memory {
  double pss = 0, priv = 0;  // MiB
};

Memory memory_mib(pid_t root, std::map<std::string, Memory>* parts = nullptr) {
  Memory all;
  for (pid_t pid : tree(root)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    Memory own;
    while (std::getline(in, line)) {
      if (line.rfind("Pss:", 0) == 0) own.pss += std::stol(line.substr(4)) / 1024.0;
      if (line.rfind("Private_Dirty:", 0) == 0) own.priv += std::stol(line.substr(14)) / 1024.0;
    }
    all.pss += own.pss;
    all.priv += own.priv;
    if (parts) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      std::getline(comm, name);
      (*parts)[name].pss += own.pss;
      (*parts)[name].priv += own.priv;
    }
  }
  return all;
}

std::string parts_text(const std::map<std::string, Memory>& parts, double Memory::*which) {
  std::string out;
  for (const auto& [name, m] : parts) {
    if (m.*which < 1) continue;  // the sandbox's helpers
    char item[96];
    std::snprintf(item, sizeof item, "%s%s %.0f", out.empty() ? "" : ", ", name.c_str(), m.*which);
    out += item;
  }
  return out;
}

// The screen as X clients see it.
class XScreenView {
 public:
  XScreenView() : d_(XOpenDisplay(nullptr)) {}
  ~XScreenView() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  // Managed windows: id and WM_CLASS name.
  std::vector<std::pair<Window, std::string>> clients() {
    std::vector<std::pair<Window, std::string>> out;
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_CLIENT_LIST", False), 0, 256, False,
                           AnyPropertyType, &type, &format, &n, &after, &data) == Success && data) {
      auto* w = reinterpret_cast<unsigned long*>(data);
      for (unsigned long i = 0; i < n; ++i) {
        XClassHint hint{};
        std::string name;
        if (XGetClassHint(d_, w[i], &hint)) {
          if (hint.res_name) name = hint.res_name;
          if (hint.res_name) XFree(hint.res_name);
          if (hint.res_class) XFree(hint.res_class);
        }
        out.emplace_back(w[i], name);
      }
    }
    if (data) XFree(data);
    return out;
  }

  // The window's area on screen (root coordinates), or nothing when it does not show.
  std::optional<XRectangle> area(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, w, &a) || a.map_state != IsViewable) return std::nullopt;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    return XRectangle{static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(a.width),
                      static_cast<unsigned short>(a.height)};
  }

  // Distinct colours of a sample of the screen's pixels in `r`.
  std::vector<unsigned long> pixels(const XRectangle& r) {
    std::vector<unsigned long> out;
    XImage* img = XGetImage(d_, DefaultRootWindow(d_), r.x, r.y, r.width, r.height, AllPlanes, ZPixmap);
    if (!img) return out;
    for (int y = 0; y < r.height; y += 4) {
      for (int x = 0; x < r.width; x += 4) out.push_back(XGetPixel(img, x, y));
    }
    XDestroyImage(img);
    return out;
  }
  size_t colours(const XRectangle& r) {
    auto p = pixels(r);
    return std::set<unsigned long>(p.begin(), p.end()).size();
  }

 private:
  Display* d_;
};

// A window of the program's painted: more than a few colours.
std::optional<double> painted(XScreenView& s, Clock::time_point t0, const std::function<bool(const std::string&)>& which,
                              std::set<Window> except = {}) {
  std::optional<double> at;
  poll(
      [&] {
        for (const auto& [w, name] : s.clients()) {
          if (except.count(w) || !which(name)) continue;
          auto r = s.area(w);
          if (r && r->width > 300 && s.colours(*r) > 8) {
            at = ms_since(t0);
            return true;
          }
        }
        return false;
      },
      30'000);
  return at;
}

struct Run {
  std::optional<double> main_ms, show_ms;
  std::optional<Memory> memory;
  std::map<std::string, Memory> parts;  // by process name
};

Run native_run() {
  Run r;
  XScreenView s;
  const auto t0 = Clock::now();
  if (std::getenv("SORVANE_BENCH_WRAP")) {
    const auto wall = std::chrono::system_clock::now().time_since_epoch();
    std::printf("native run starts at %.6f\n", std::chrono::duration<double>(wall).count());
  }
  Program p = start({{"SORVANE_TEST_NATIVE_WINDOWS", "1"}});
  r.main_ms = painted(s, t0, [](const std::string& n) { return n == "sorvane-main"; });
  if (read_port(p)) {
    // The pill listening, then hidden and shown again.
    post(p.port, "/__test/emit", R"({"event":"start-recording","payload":{"session_id":1,"command":false,"follow_up":false,"translate_to":null}})");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Window pill = 0;
    for (const auto& [w, n] : s.clients()) {
      if (n == "sorvane-dictation") pill = w;
    }
    auto area = pill ? s.area(pill) : std::nullopt;
    if (area) {
      post(p.port, "/__test/window", R"({"label":"visualizer","action":"hide"})");
      poll([&] { return !s.area(pill); }, 5000);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const auto hidden = s.pixels(*area);
      const auto t1 = Clock::now();
      post(p.port, "/__test/window", R"({"label":"visualizer","action":"show"})");
      if (poll([&] { return s.pixels(*area) != hidden; }, 5000)) r.show_ms = ms_since(t1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    r.memory = memory_mib(p.pid, &r.parts);
  }
  stop(p);
  return r;
}

Run chromium_run(const fs::path& wrapper) {
  Run r;
  XScreenView s;
  std::set<Window> before;
  for (const auto& [w, n] : s.clients()) before.insert(w);
  const auto t0 = Clock::now();
  Program p = start({{"SORVANE_BROWSER", wrapper.string()}});
  r.main_ms = painted(s, t0, [](const std::string&) { return true; }, before);
  if (read_port(p)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));  // the pill's browser too
    r.memory = memory_mib(p.pid, &r.parts);
  }
  stop(p);
  return r;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // A program just built is in the page cache unwritten: its pages would
  // count as private dirty until the kernel writes them (minutes later).
  sync();
  const bool chromium = !(argc > 2 && std::string(argv[2]) == "native") && fs::exists("/usr/bin/chromium");
  // Windows come and go while they are looked at: a vanished one reads as nothing.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XScreenView probe;
  if (!probe.ok()) {
    std::fprintf(stderr, "bench_windows: no X display (set DISPLAY; a window manager must run on it)\n");
    return 1;
  }
  // Chromium refuses to run as root with its sandbox; a person's run keeps it.
  const fs::path wrapper = fs::temp_directory_path() / ("sorvane-bench-chromium-" + std::to_string(getpid()));
  {
    std::ofstream w(wrapper);
    w << "#!/bin/sh\nexec /usr/bin/chromium " << (geteuid() == 0 ? "--no-sandbox " : "") << "\"$@\"\n";
  }
  fs::permissions(wrapper, fs::perms::owner_all);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  std::vector<double> main_ms, show_ms, chromium_main_ms;
  // Memory by kind ("pss", "private") and part ("" for all, else a process name).
  std::map<std::string, std::map<std::string, std::vector<double>>> native_memory, chromium_memory;
  auto keep_memory = [](const Run& r, std::map<std::string, std::map<std::string, std::vector<double>>>& into) {
    if (!r.memory) return;
    into["pss"][""].push_back(r.memory->pss);
    into["private"][""].push_back(r.memory->priv);
    for (const auto& [name, m] : r.parts) {
      into["pss"][name].push_back(m.pss);
      into["private"][name].push_back(m.priv);
    }
  };
  for (int i = 0; i < runs; ++i) {
    auto n = native_run();
    if (n.main_ms) main_ms.push_back(*n.main_ms);
    if (n.show_ms) show_ms.push_back(*n.show_ms);
    keep_memory(n, native_memory);
    const Memory m = n.memory.value_or(Memory{-1, -1});
    std::printf("run %d native: main %.0f ms, pill shown %.0f ms, PSS %.0f MiB (%s), private dirty %.0f MiB (%s)\n", i + 1,
                n.main_ms.value_or(-1), n.show_ms.value_or(-1), m.pss, parts_text(n.parts, &Memory::pss).c_str(),
                m.priv, parts_text(n.parts, &Memory::priv).c_str());
    if (chromium) {
      auto c = chromium_run(wrapper);
      if (c.main_ms) chromium_main_ms.push_back(*c.main_ms);
      keep_memory(c, chromium_memory);
      const Memory cm = c.memory.value_or(Memory{-1, -1});
      std::printf("run %d chromium: main %.0f ms, PSS %.0f MiB (%s), private dirty %.0f MiB\n", i + 1,
                  c.main_ms.value_or(-1), cm.pss, parts_text(c.parts, &Memory::pss).c_str(), cm.priv);
    }
    std::fflush(stdout);
  }
  fs::remove(wrapper);
  std::printf("figure start_to_main_painted_ms %.0f ms\n", median(main_ms));
  std::printf("figure start_to_main_painted_ms_chromium_app %.0f ms\n", median(chromium_main_ms));
  std::printf("figure window_show_to_first_paint_ms %.0f ms\n", median(show_ms));
  // Each process's own median, so the parts need not add up to the whole's.
  const std::map<std::string, std::string> parts{
      {"sorvane", "program"}, {"WebKitWebProces", "web"}, {"WebKitNetworkPr", "network"}};
  for (const char* kind : {"pss", "private"}) {
    std::printf("figure windows_%s_mib %.0f MiB\n", kind, median(native_memory[kind][""]));
    for (const auto& [name, part] : parts) {
      std::printf("figure windows_%s_mib_%s %.0f MiB\n", kind, part.c_str(), median(native_memory[kind][name]));
    }
    std::printf("figure windows_%s_mib_chromium_app %.0f MiB\n", kind, median(chromium_memory[kind][""]));
  }
  return 0;
}
