// A stand-in for the local model server (llama-server) in tests and benches:
// the test kit copies it into an engine root as runtime/llama-server, and the
// engine starts it through the supervisor like the real one.
//
// It takes exactly the engine's option list, in order:
//   --offline --no-webui --cache-ram 0 --host <h> --port <p> --ctx-size 8192
//   --parallel 1 --poll 0 --poll-batch 0 --jinja
//   --chat-template-kwargs {"enable_thinking":false} --model <m> [--mmproj <p>]
// and the key from LLAMA_API_KEY (32 lower-case hexadecimal digits); a key on
// the command line, or any other word, ends it with code 2 before it binds.
// A model file it cannot read ends it with code 1, as the real server does.
// It binds <h>:<p> (code 1 when it cannot), then answers "/health" and
// "/v1/chat/completions" as the script in its working folder says
// (model-server.json, read again at every request, so a test may change it
// while the server runs; see tests/support/model_server.h), and appends one
// JSON line per event to model-server.log in the same folder.
//
// Requests without "Authorization: Bearer <key>" are answered 401. Each
// connection has a thread of its own; the process never ends by itself
// unless the script says so (the supervisor kills it).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

constexpr const char* kScript = "model-server.json";
constexpr const char* kLog = "model-server.log";

class Server {
 public:
  Server(std::string key, std::vector<std::string> argv) : key_(std::move(key)), argv_(std::move(argv)) {}

  void log(json event) {
    event["pid"] = ::getpid();
    std::lock_guard<std::mutex> lock(log_mu_);
    std::ofstream out(kLog, std::ios::app | std::ios::binary);
    out << event.dump() << "\n";
  }

  // The script as it is now; an unreadable one counts as empty.
  json script() {
    std::ifstream in(kScript, std::ios::binary);
    if (!in) return json::object();
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    json j = json::parse(text, nullptr, false);
    return j.is_object() ? j : json::object();
  }

  // The n-th step of a sequence (the last one repeats); numbers are statuses.
  json step(const json& script, const std::string& name, const json& fallback) {
    size_t index;
    {
      std::lock_guard<std::mutex> lock(count_mu_);
      index = counts_[name]++;
    }
    if (!script.contains(name) || !script[name].is_array() || script[name].empty()) return fallback;
    const json& list = script[name];
    json s = list[std::min(index, list.size() - 1)];
    if (s.is_number_integer()) s = json{{"status", s}};
    return s;
  }

  void serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
      // Speech requests carry whole recordings: up to 64 MB (beast's default is 1 MB).
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      http::read(socket, buffer, parser, ec);
      if (ec) return;
      http::request<http::string_body> req = parser.release();
      auto res = answer(req);
      if (!res) {
        socket.close(ec);
        return;
      }
      res->keep_alive(req.keep_alive());
      res->prepare_payload();
      http::write(socket, *res, ec);
      if (ec || !req.keep_alive()) return;
    }
  }

 private:
  // Nothing: the connection is cut without a reply.
  std::optional<http::response<http::string_body>> answer(const http::request<http::string_body>& req) {
    const std::string target(req.target());
    const std::string path = target.substr(0, target.find('?'));
    const std::string auth(req[http::field::authorization]);
    const bool authorized = auth == "Bearer " + key_;
    json body = json::parse(req.body(), nullptr, false);
    if (body.is_discarded()) body = req.body();
    const json s = script();

    json event = {{"event", "request"}, {"method", std::string(req.method_string())}, {"path", path},
                  {"authorized", authorized}, {"body", body}};
    json chosen = {{"status", 404}, {"body", {{"error", "not found"}}}};
    if (!authorized) {
      chosen = {{"status", 401}, {"body", {{"error", {{"code", 401}, {"message", "Invalid API Key"}}}}}};
    } else if (path == "/health" && req.method() == http::verb::get) {
      chosen = step(s, "health", json{{"status", 200}});
    } else if (path == "/v1/chat/completions" && req.method() == http::verb::post) {
      // Requests that carry audio take their own list when the script has one.
      const char* list = carries_audio(body) && s.contains("speech_completions") ? "speech_completions" : "completions";
      chosen = step(s, list, json{{"status", 200}, {"body", default_completion()}});
    }
    shorten_audio(event["body"]);
    if (!chosen.contains("body")) chosen["body"] = chosen.value("status", 200) < 300 ? json{{"status", "ok"}} : json{{"error", "unavailable"}};
    event["status"] = chosen.value("status", 200);
    log(event);

    if (chosen.contains("delay_ms")) std::this_thread::sleep_for(std::chrono::milliseconds(chosen["delay_ms"].get<int>()));
    if (chosen.value("crash", false)) ::kill(::getpid(), SIGKILL);
    if (chosen.contains("exit_code")) std::_Exit(chosen["exit_code"].get<int>());
    if (chosen.value("drop", false)) return std::nullopt;

    http::response<http::string_body> res{static_cast<http::status>(chosen.value("status", 200)), req.version()};
    const json& b = chosen["body"];
    if (b.is_string()) {
      res.set(http::field::content_type, "text/plain");
      res.body() = b.get<std::string>();
    } else {
      res.set(http::field::content_type, "application/json");
      res.body() = b.dump();
    }
    return res;
  }

  // Whether a message's content holds an "input_audio" part.
  static bool carries_audio(const json& body) {
    if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array()) return false;
    for (const auto& m : body["messages"]) {
      if (!m.is_object() || !m.contains("content") || !m["content"].is_array()) continue;
      for (const auto& part : m["content"]) {
        if (part.is_object() && part.value("type", "") == "input_audio") return true;
      }
    }
    return false;
  }

  // The log keeps audio of up to 1 MB of base64 as sent; longer data becomes
  // "<N base64 characters>".
  static void shorten_audio(json& body) {
    if (!carries_audio(body)) return;
    for (auto& m : body["messages"]) {
      if (!m.contains("content") || !m["content"].is_array()) continue;
      for (auto& part : m["content"]) {
        if (!part.is_object() || !part.contains("input_audio") || !part["input_audio"].is_object()) continue;
        auto& data = part["input_audio"]["data"];
        if (data.is_string() && data.get_ref<const std::string&>().size() > 1024 * 1024) {
          data = "<" + std::to_string(data.get_ref<const std::string&>().size()) + " base64 characters>";
        }
      }
    }
  }

  static json default_completion() {
    return {{"choices", json::array({{{"index", 0},
                                      {"finish_reason", "stop"},
                                      {"message", {{"role", "assistant"}, {"content", "ok"}}}}})}};
  }

  std::string key_;
  std::vector<std::string> argv_;
  std::mutex log_mu_;
  std::mutex count_mu_;
  std::map<std::string, size_t> counts_;  // guarded by count_mu_
};

bool is_key(const std::string& k) {
  if (k.size() != 32) return false;
  for (char c : k) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

struct Options {
  std::string host;
  unsigned short port = 0;
};

// The exact option list; nothing when anything differs.
std::optional<Options> parse_options(const std::vector<std::string>& a, std::string* why) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> fixed = {
      {"--offline", std::nullopt}, {"--no-webui", std::nullopt}, {"--cache-ram", "0"}, {"--host", ""},
      {"--port", ""},        {"--ctx-size", "8192"},    {"--parallel", "1"},  {"--poll", "0"},
      {"--poll-batch", "0"}, {"--jinja", std::nullopt}, {"--chat-template-kwargs", R"({"enable_thinking":false})"},
      {"--model", ""}};
  Options o;
  size_t i = 0;
  for (const auto& [word, value] : fixed) {
    if (i >= a.size() || a[i] != word) {
      *why = "expected " + word + " at position " + std::to_string(i);
      return std::nullopt;
    }
    ++i;
    if (!value) continue;
    if (i >= a.size()) {
      *why = word + " without a value";
      return std::nullopt;
    }
    const std::string& v = a[i++];
    if (!value->empty() && v != *value) {
      *why = word + " is " + v;
      return std::nullopt;
    }
    if (word == "--host") o.host = v;
    if (word == "--port") o.port = static_cast<unsigned short>(std::stoul(v));
    if (word == "--model" && v.empty()) {
      *why = "empty model path";
      return std::nullopt;
    }
  }
  if (i < a.size()) {
    if (a[i] != "--mmproj" || i + 2 != a.size() || a[i + 1].empty()) {
      *why = "unexpected " + a[i];
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const char* env_key = std::getenv("LLAMA_API_KEY");
  const std::string key = env_key ? env_key : "";
  Server server(key, args);
  json start = {{"event", "start"}, {"argv", args}, {"key_in_environment", is_key(key)}};
  server.log(start);

  std::string why;
  auto options = parse_options(args, &why);
  if (!options || !is_key(key)) {
    server.log({{"event", "refused"}, {"reason", options ? "no valid key in LLAMA_API_KEY" : why}});
    return 2;
  }
  // The real server cannot load a model that is not there.
  const std::string model = args[std::find(args.begin(), args.end(), "--model") - args.begin() + 1];
  if (::access(model.c_str(), R_OK) != 0) {
    server.log({{"event", "no_model"}, {"model", model}});
    return 1;
  }
  const json script = server.script();
  if (script.contains("start_delay_ms")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(script["start_delay_ms"].get<int>()));
  }
  if (script.contains("start_exit_code")) return script["start_exit_code"].get<int>();

  asio::io_context io;
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(options->host, ec);
  if (!ec) acceptor.open(address.is_v4() ? tcp::v4() : tcp::v6(), ec);
  if (!ec) acceptor.bind(tcp::endpoint(address, options->port), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    server.log({{"event", "bind_failed"}, {"reason", ec.message()}});
    return 1;
  }
  server.log({{"event", "listening"}, {"port", options->port}});
  for (;;) {
    tcp::socket socket(io);
    acceptor.accept(socket, ec);
    if (ec) continue;
    std::thread([&server, s = std::move(socket)]() mutable { server.serve(std::move(s)); }).detach();
  }
}
