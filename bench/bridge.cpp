// Bridge bench: the round trip of one call from a page to the core and back,
// against a plain Beast WebSocket echo measured in the same run.
//
//   build/bench/bench_bridge [calls=5000] [program=the build's sorvane]
//
// Starts the real program with a fresh temporary HOME, trades the printed
// launch address of "main" for the window's cookie, opens the page's bridge
// socket as the page does, and times calls one after another (each sent when
// the previous answer arrived):
//   - "get_platform_info", a row answered on the bridge's thread;
//   - "take_auth_callback_url", a row that runs on the main thread;
//   - an invoke without a command name, which the bridge answers itself: its
//     own cost, without any command's.
// The reference is an echo server of Beast's WebSocket on a thread of its
// own in this process, sent the same frame as the first row, over loopback
// the same way: blocking reads and writes, the least a round trip costs. A
// second echo answers from an event loop as the bridge does (a coroutine on
// an io_context, reads and writes through epoll, no idle timer): what any
// server built that way pays. A third is the blocking echo in a process of
// its own, as the program is: a hop between processes costs more than one
// between threads of one process (the address space changes with it). The four are measured in turns, in blocks of
// 100 calls, so a change in the machine's load falls on all of them alike.
//
// Figures (microseconds, printed last): the percentiles of each, the ratios
// of the medians to the blocking echo's, and the server's CPU time per call
// (the program's bridge and main threads, the echo's thread), read from the
// kernel's per-thread accounting: it holds still when the machine's load
// moves the latencies.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fcntl.h>
#include <sys/syscall.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Socket = websocket::stream<tcp::socket>;

struct Program {
  pid_t pid = -1;
  std::string home;
  std::string url;  // the printed address of "main"
};

Program start_program(const char* binary) {
  Program p;
  char home_tmpl[] = "/tmp/sorvane-bench-XXXXXX";
  if (!mkdtemp(home_tmpl)) return p;
  p.home = home_tmpl;
  std::vector<std::string> env_s;
  // Headless: no windows, the plain main loop.
  const auto dropped = [](const std::string& kv) {
    for (const char* name : {"HOME=", "XDG_RUNTIME_DIR=", "SORVANE_BROWSER=", "DISPLAY=", "WAYLAND_DISPLAY="}) {
      if (kv.rfind(name, 0) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; *e; ++e) {
    if (!dropped(*e)) env_s.push_back(*e);
  }
  env_s.push_back("HOME=" + p.home);
  env_s.push_back("XDG_RUNTIME_DIR=" + p.home);
  std::vector<char*> envp;
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  int out_pipe[2];
  if (pipe(out_pipe) != 0) return p;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(binary), nullptr};
  const int rc = posix_spawn(&p.pid, binary, &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(out_pipe[1]);
  if (rc != 0) return p;
  std::string text;
  char buf[4096];
  while (p.url.empty()) {
    const ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    const auto at = text.find("[Host] window \"main\" at ");
    if (at == std::string::npos) continue;
    const auto start = text.find("http://", at);
    const auto end = text.find('\n', start);
    if (end != std::string::npos) p.url = text.substr(start, end - start);
  }
  // The program's later output is read and dropped, so it never blocks on a full pipe.
  std::thread([fd = out_pipe[0]] {
    char sink[4096];
    while (read(fd, sink, sizeof sink) > 0) {
    }
    close(fd);
  }).detach();
  return p;
}

void stop_program(const Program& p) {
  if (p.pid > 0) {
    kill(p.pid, SIGTERM);
    int st;
    waitpid(p.pid, &st, 0);
  }
  if (!p.home.empty()) std::filesystem::remove_all(p.home);
}

// Nanoseconds a thread has run so far (/proc/<pid>/task/<tid>/schedstat),
// or every thread of the process for tid 0; 0 when gone.
uint64_t cpu_ns(pid_t pid, pid_t tid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
  if (tid == 0) {
    uint64_t all = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(tasks, ec)) {
      all += cpu_ns(pid, static_cast<pid_t>(std::stol(e.path().filename().string())));
    }
    return all;
  }
  std::ifstream in(tasks + std::to_string(tid) + "/schedstat");
  uint64_t ns = 0;
  in >> ns;
  return ns;
}

// The program's thread named `name`, or -1.
pid_t thread_named(pid_t pid, const std::string& name) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(e.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    if (comm == name) return static_cast<pid_t>(std::stol(e.path().filename().string()));
  }
  return -1;
}

pid_t this_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The page's socket: the launch address traded for the cookie, then the upgrade.
bool open_page(asio::io_context& io, const std::string& url, Socket& ws) {
  // http://127.0.0.1:<port>/index.html?label=main&t=<token>
  const auto host_end = url.find('/', 7);
  const std::string hostport = url.substr(7, host_end - 7);
  const std::string port = hostport.substr(hostport.find(':') + 1);
  const std::string target = url.substr(host_end);
  tcp::resolver resolver(io);
  const auto endpoints = resolver.resolve("127.0.0.1", port);
  tcp::socket http_socket(io);
  asio::connect(http_socket, endpoints);
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, hostport);
  http::write(http_socket, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(http_socket, buffer, res);
  const std::string set_cookie(res[http::field::set_cookie]);
  if (set_cookie.empty()) return false;
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));

  asio::connect(ws.next_layer(), endpoints);
  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
    r.set(http::field::cookie, cookie);
    r.set(http::field::origin, "http://" + hostport);
  }));
  ws.handshake(hostport, "/bridge?label=main");
  ws.next_layer().set_option(tcp::no_delay(true));
  beast::flat_buffer hello;
  ws.read(hello);  // {"kind":"hello",...}
  return true;
}

// A Beast WebSocket echo server on a thread of its own, one connection.
class Echo {
 public:
  Echo() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      tid_ = this_thread_id();
      tcp::socket s(io_);
      acceptor_.accept(s);
      s.set_option(tcp::no_delay(true));
      Socket ws(std::move(s));
      ws.accept();
      beast::flat_buffer buffer;
      for (;;) {
        boost::system::error_code ec;
        ws.read(buffer, ec);
        if (ec) return;
        ws.text(ws.got_text());
        ws.write(buffer.data(), ec);
        if (ec) return;
        buffer.consume(buffer.size());
      }
    });
  }
  ~Echo() { thread_.join(); }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  pid_t tid() const { return tid_.load(); }

 private:
  std::atomic<pid_t> tid_{-1};
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// The same echo answered from an event loop, as the bridge answers: one
// coroutine on an io_context of its own thread.
class LoopEcho {
 public:
  LoopEcho() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] {
      tid_ = this_thread_id();
      io_.run();
    });
  }
  ~LoopEcho() { thread_.join(); }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  pid_t tid() const { return tid_.load(); }

 private:
  std::atomic<pid_t> tid_{-1};
  asio::awaitable<void> serve() {
    constexpr auto token = asio::as_tuple(asio::use_awaitable);
    auto [aec, s] = co_await acceptor_.async_accept(token);
    if (aec) co_return;
    s.set_option(tcp::no_delay(true));
    websocket::stream<beast::tcp_stream> ws(std::move(s));
    auto [hec] = co_await ws.async_accept(token);
    if (hec) co_return;
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await ws.async_read(buffer, token);
      if (ec) co_return;
      ws.text(ws.got_text());
      auto [wec, w] = co_await ws.async_write(buffer.data(), token);
      if (wec) co_return;
      buffer.consume(buffer.size());
    }
  }

  asio::io_context io_{1};
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// One call: the frame out, the answer back; microseconds.
double round_trip(Socket& ws, const std::string& frame, beast::flat_buffer& buffer) {
  const auto t0 = Clock::now();
  ws.write(asio::buffer(frame));
  ws.read(buffer);
  const auto t1 = Clock::now();
  buffer.consume(buffer.size());
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

std::string invoke(uint64_t id, const char* cmd) {
  return std::string("{\"kind\":\"invoke\",\"id\":") + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":{}}";
}

std::string nameless_invoke(uint64_t id) {
  return std::string("{\"kind\":\"invoke\",\"id\":") + std::to_string(id) + ",\"args\":{}}";
}

}  // namespace

// The blocking echo in a child process; its port, or 0. The child ends when its connection does.
unsigned short fork_echo(pid_t& child) {
  int port_pipe[2];
  if (pipe(port_pipe) != 0) return 0;
  child = fork();
  if (child < 0) return 0;
  if (child == 0) {
    close(port_pipe[0]);
    {
      Echo server;
      const unsigned short port = server.port();
      if (write(port_pipe[1], &port, sizeof port) != sizeof port) _exit(1);
      close(port_pipe[1]);
    }
    _exit(0);
  }
  close(port_pipe[1]);
  unsigned short port = 0;
  if (read(port_pipe[0], &port, sizeof port) != sizeof port) port = 0;
  close(port_pipe[0]);
  return port;
}

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;
  // Forked before this process has threads of its own.
  pid_t process_echo_pid = -1;
  const unsigned short process_echo_port = fork_echo(process_echo_pid);
  if (process_echo_port == 0) {
    std::fprintf(stderr, "the echo process did not start\n");
    return 1;
  }
  // Another build of the program (an earlier one, say) may be timed against the same echo.
  Program program = start_program(argc > 2 ? argv[2] : SORVANE_BINARY);
  if (program.url.empty()) {
    std::fprintf(stderr, "the program printed no address for \"main\"\n");
    stop_program(program);
    return 1;
  }
  asio::io_context io;
  Socket page(io);
  if (!open_page(io, program.url, page)) {
    std::fprintf(stderr, "the launch address gave no cookie\n");
    stop_program(program);
    return 1;
  }
  Echo echo_server;
  LoopEcho loop_echo_server;
  const auto connect_echo = [](Socket& ws, unsigned short port) {
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.handshake("127.0.0.1", "/");
  };
  Socket echo(io), loop_echo(io), process_echo(io);
  connect_echo(echo, echo_server.port());
  connect_echo(loop_echo, loop_echo_server.port());
  connect_echo(process_echo, process_echo_port);

  beast::flat_buffer buffer;
  uint64_t id = 0;
  // Warm-up: the first calls fault in code and grow buffers on both sides.
  for (int i = 0; i < 200; ++i) {
    round_trip(page, invoke(++id, "get_platform_info"), buffer);
    round_trip(page, invoke(++id, "take_auth_callback_url"), buffer);
    round_trip(page, nameless_invoke(++id), buffer);
    round_trip(echo, invoke(id, "get_platform_info"), buffer);
    round_trip(loop_echo, invoke(id, "get_platform_info"), buffer);
    round_trip(process_echo, invoke(id, "get_platform_info"), buffer);
  }
  // Each kind of call: its socket, its frame, and the server threads whose CPU time it costs.
  const pid_t bridge_tid = thread_named(program.pid, "bridge");
  struct Kind {
    Socket* socket;
    std::function<std::string()> frame;
    std::vector<std::pair<pid_t, pid_t>> threads;  // (process, thread)
    std::vector<double> us;
    uint64_t cpu = 0;
  };
  const pid_t self = ::getpid();
  Kind inline_row{&page, [&] { return invoke(++id, "get_platform_info"); }, {{program.pid, bridge_tid}}};
  Kind main_row{&page,
                [&] { return invoke(++id, "take_auth_callback_url"); },
                {{program.pid, bridge_tid}, {program.pid, program.pid}}};
  Kind own_frame{&page, [&] { return nameless_invoke(++id); }, {{program.pid, bridge_tid}}};
  Kind blocking_echo{&echo, [&] { return invoke(id, "get_platform_info"); }, {{self, echo_server.tid()}}};
  Kind loop_echo_kind{&loop_echo, [&] { return invoke(id, "get_platform_info"); }, {{self, loop_echo_server.tid()}}};
  Kind process_echo_kind{&process_echo, [&] { return invoke(id, "get_platform_info"); }, {{process_echo_pid, 0}}};
  Kind* kinds[] = {&inline_row, &main_row, &own_frame, &blocking_echo, &loop_echo_kind, &process_echo_kind};
  const auto cpu_of = [](const Kind& k) {
    uint64_t ns = 0;
    for (auto [pid, tid] : k.threads) ns += cpu_ns(pid, tid);
    return ns;
  };
  constexpr int BLOCK = 100;
  for (int done = 0; done < calls; done += BLOCK) {
    for (Kind* k : kinds) {
      const uint64_t before = cpu_of(*k);
      for (int i = 0; i < BLOCK; ++i) k->us.push_back(round_trip(*k->socket, k->frame(), buffer));
      k->cpu += cpu_of(*k) - before;
    }
  }
  boost::system::error_code ignored;
  echo.close(websocket::close_code::normal, ignored);
  loop_echo.close(websocket::close_code::normal, ignored);
  process_echo.close(websocket::close_code::normal, ignored);
  int child_status;
  waitpid(process_echo_pid, &child_status, 0);
  page.close(websocket::close_code::normal, ignored);
  stop_program(program);

  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 0) load[0] = -1;
  std::printf("%d calls each, load average %.1f %.1f %.1f on %u cores\n", calls, load[0], load[1], load[2],
              std::thread::hardware_concurrency());
  const double echo_p50 = percentile(blocking_echo.us, 0.50);
  const double echo_cpu = static_cast<double>(blocking_echo.cpu) / 1000.0 / calls;
  const auto report = [&](const char* name, const Kind& k, bool ratios) {
    const double p50 = percentile(k.us, 0.50), cpu = static_cast<double>(k.cpu) / 1000.0 / calls;
    std::printf("figure %s_p50_us %.1f us\n", name, p50);
    std::printf("figure %s_p99_us %.1f us\n", name, percentile(k.us, 0.99));
    std::printf("figure %s_cpu_per_call_us %.1f us\n", name, cpu);
    if (!ratios) return;
    std::printf("figure %s_p50_over_echo %.2f x\n", name, p50 / echo_p50);
    std::printf("figure %s_cpu_over_echo %.2f x\n", name, cpu / echo_cpu);
  };
  report("reference_websocket_echo", blocking_echo, false);
  report("reference_event_loop_echo", loop_echo_kind, true);
  report("reference_process_echo", process_echo_kind, true);
  report("bridge_own_frame", own_frame, true);
  report("bridge_main_thread", main_row, true);
  report("bridge_inline", inline_row, true);
  return 0;
}
