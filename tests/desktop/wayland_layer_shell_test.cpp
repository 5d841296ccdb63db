// The program's native windows on a Wayland compositor that offers the layer
// shell (a headless sway of the test's own, beside the session's X display):
// the main window is an ordinary toplevel named by its class, the pill and the
// popover are layer surfaces on the overlay and top layers that never take the
// keyboard, hold no room for themselves, sit where their records put them and,
// for the pill, let clicks through. A dictation shows the pill again after it
// was hidden.
//
// What the compositor sees is read from sway itself (its window tree, and its
// log, which names each layer surface as it appears); what the program asked
// for is read from libwayland's trace of its requests (WAYLAND_DEBUG); what a
// person sees, from the output's picture (grim) over a known desktop.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/native_windows.h"
#include "support/page_client.h"
#include "support/process.h"
#include "support/running_app.h"
#include "support/screen_pictures.h"
#include "support/sway_session.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// zwlr_layer_surface_v1's values.
constexpr int LAYER_TOP = 2;
constexpr int LAYER_OVERLAY = 3;
constexpr int ANCHOR_TOP = 1;
constexpr int ANCHOR_LEFT = 4;
constexpr int KEYBOARD_NONE = 0;

// One layer surface as the program last asked for it.
struct LayerRequest {
  std::string name;
  std::optional<std::array<int, 2>> output;  // its output's top left corner; none: the compositor's choice
  int layer = -1;
  int keyboard = -1;
  int exclusive_zone = INT_MIN;
  int anchor = -1;
  std::array<int, 2> size{-1, -1};
  std::array<int, 4> margin{-1, -1, -1, -1};  // top, right, bottom, left
  // The input region's rectangles; none set: the whole surface takes input.
  std::optional<std::vector<std::array<int, 4>>> input;
  // Whether the surface was committed since the last change (a layer
  // surface's state takes effect only then).
  bool committed = false;
};

std::vector<int> numbers(const std::string& args) {
  std::vector<int> out;
  static const std::regex number(R"(-?\d+)");
  for (auto it = std::sregex_iterator(args.begin(), args.end(), number); it != std::sregex_iterator(); ++it) {
    out.push_back(std::stoi(it->str()));
  }
  return out;
}

// Every layer surface the trace shows the program making, in order.
std::vector<LayerRequest> layer_requests(const std::string& trace) {
  static const std::regex request(R"(-> (\w+)@(\d+)\.(\w+)\((.*)\)\s*$)");
  static const std::regex made(
      R"re(new id zwlr_layer_surface_v1@(\d+), wl_surface@(\d+), (nil|wl_output@\d+), (\d+), "([^"]*)")re");
  static const std::regex output_of(R"re(new id zxdg_output_v1@(\d+), (wl_output@\d+))re");
  static const std::regex placed(R"re(zxdg_output_v1@(\d+)\.logical_position\((-?\d+), (-?\d+)\))re");
  static const std::regex region_of(R"(wl_region@(\d+))");
  std::vector<LayerRequest> out;
  std::map<std::string, size_t> by_layer, by_surface;  // object id -> index into out
  std::map<std::string, std::vector<std::array<int, 4>>> regions;
  std::map<std::string, std::string> outputs;                 // xdg output id -> "wl_output@<id>"
  std::map<std::string, std::array<int, 2>> output_corners;  // "wl_output@<id>" -> its top left corner
  std::istringstream lines(trace);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, placed) && outputs.count(m[1])) {
      output_corners[outputs[m[1]]] = {std::stoi(m[2]), std::stoi(m[3])};
    }
    if (!std::regex_search(line, m, request)) continue;
    const std::string kind = m[1], id = m[2], call = m[3], args = m[4];
    std::smatch a;
    if (call == "get_layer_surface" && std::regex_search(args, a, made)) {
      out.push_back({.name = a[5], .layer = std::stoi(a[4])});
      if (a[3] != "nil" && output_corners.count(a[3])) out.back().output = output_corners[a[3]];
      by_layer[a[1]] = by_surface[a[2]] = out.size() - 1;
    } else if (call == "get_xdg_output" && std::regex_search(args, a, output_of)) {
      outputs[a[1]] = a[2];
    } else if (kind == "zwlr_layer_surface_v1" && by_layer.count(id)) {
      LayerRequest& r = out[by_layer[id]];
      const auto v = numbers(args);
      if (call == "set_keyboard_interactivity" && v.size() == 1) r.keyboard = v[0];
      if (call == "set_exclusive_zone" && v.size() == 1) r.exclusive_zone = v[0];
      if (call == "set_anchor" && v.size() == 1) r.anchor = v[0];
      if (call == "set_size" && v.size() == 2) r.size = {v[0], v[1]};
      if (call == "set_margin" && v.size() == 4) r.margin = {v[0], v[1], v[2], v[3]};
      if (call == "set_layer" && v.size() == 1) r.layer = v[0];
      if (call.rfind("set_", 0) == 0) r.committed = false;
      if (call == "destroy") by_layer.erase(id);
    } else if (call == "create_region" && std::regex_search(args, a, region_of)) {
      regions[a[1]] = {};
    } else if (kind == "wl_region" && call == "add") {
      const auto v = numbers(args);
      if (v.size() == 4) regions[id].push_back({v[0], v[1], v[2], v[3]});
    } else if (kind == "wl_surface" && by_surface.count(id)) {
      if (call == "set_input_region") {
        LayerRequest& r = out[by_surface[id]];
        if (std::regex_search(args, a, region_of)) {
          r.input = regions[a[1]];
        } else {
          r.input.reset();
        }
      }
      if (call == "commit") out[by_surface[id]].committed = true;
      if (call == "destroy") by_surface.erase(id);
    }
  }
  return out;
}

std::string shown(const std::optional<std::vector<std::array<int, 4>>>& input) {
  if (!input) return "the whole surface";
  std::string out = "{";
  for (const auto& r : *input) {
    out += " " + std::to_string(r[0]) + "," + std::to_string(r[1]) + " " + std::to_string(r[2]) + "x" +
           std::to_string(r[3]);
  }
  return out + " }";
}

// The layer surfaces named `name`, oldest first.
std::vector<LayerRequest> named(const std::vector<LayerRequest>& all, const std::string& name) {
  std::vector<LayerRequest> out;
  for (const auto& r : all) {
    if (r.name == name) out.push_back(r);
  }
  return out;
}

// How many times sway's log says a layer surface named `name` appeared on `layer`.
size_t appeared(const std::string& log, const std::string& name, int layer) {
  const std::string line = "new layer surface: namespace " + name + " layer " + std::to_string(layer) + " ";
  size_t count = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  return count;
}

// Polls what takes a process to read, forty times a second, for at most `deadline`.
bool soon(const std::function<bool()>& done, std::chrono::seconds deadline) {
  return testkit::eventually(
      [&] {
        if (done()) return true;
        std::this_thread::sleep_for(25ms);
        return false;
      },
      deadline);
}

// Whether the trace shows a frame (a buffer) given to the last layer surface named `name`.
bool drawn(const std::string& trace, const std::string& name) {
  static const std::regex made(R"re(new id zwlr_layer_surface_v1@\d+, (wl_surface@\d+), [^,]+, \d+, "([^"]*)")re");
  std::string surface;
  size_t from = 0;
  for (auto it = std::sregex_iterator(trace.begin(), trace.end(), made); it != std::sregex_iterator(); ++it) {
    if ((*it)[2] == name) {
      surface = (*it)[1];
      from = static_cast<size_t>(it->position());
    }
  }
  return !surface.empty() && trace.find("-> " + surface + ".attach(wl_buffer@", from) != std::string::npos;
}

// The windows of sway's tree (views: nodes with an application id or an X11 window).
void views(const json& node, std::vector<json>* out) {
  if (node.contains("app_id") && !node["app_id"].is_null()) out->push_back(node);
  for (const char* key : {"nodes", "floating_nodes"}) {
    if (node.contains(key)) {
      for (const auto& child : node[key]) views(child, out);
    }
  }
}

TEST(WaylandLayerShellTest, ThePillAndThePopoverAreLayerSurfacesWithoutKeyboardAndMainIsAToplevel) {
  std::string why;
  if (!std::filesystem::exists(testkit::SwaySession::SWAY)) GTEST_SKIP() << "sway is not installed";
  if (!testkit::native_windows_built(&why)) GTEST_SKIP() << why;
  auto sway = testkit::SwaySession::start(&why, 2);
  ASSERT_TRUE(sway) << why;

  // The display is a path (the program's XDG_RUNTIME_DIR is its own), which
  // WebKit's sandbox cannot reach: the program runs the pages without it.
  // Pages hold still, so that no frame comes but those the program asks for.
  testkit::RunningApp app({.env = {{"SORVANE_TEST_NATIVE_WINDOWS", "1"},
                                   {"SORVANE_TEST_PAGE_STYLE", "*, *::before, *::after { transition: none !important; "
                                                               "animation: none !important; }"},
                                   {"GDK_BACKEND", "wayland"},
                                   {"WAYLAND_DISPLAY", sway->wayland_display()},
                                   {"WAYLAND_DEBUG", "client"},
                                   // The web views' setup is a debug line.
                                   {"SORVANE_LOG_LEVEL", "debug"}},
                           .unset_env = {"DISPLAY"}});
  // The program's log, and what the compositor said of surfaces and errors.
  auto failure = [&] {
    std::string said;
    std::istringstream log(sway->log());
    for (std::string line; std::getline(log, line);) {
      if (line.find("layer") != std::string::npos || line.find("[ERROR]") != std::string::npos) said += line + "\n";
    }
    return "\nprogram:\n" + app.process().stdout_text() + "\ncompositor:\n" + said;
  };
  ASSERT_EQ(app.state()["app"]["windowBackend"], "webkitgtk") << failure();
  EXPECT_TRUE(app.process().wait_for_stdout(
      [](const std::string& l) {
        return l.find("native web views") != std::string::npos && l.find("layer shell") != std::string::npos &&
               l.find("sandbox off: WAYLAND_DISPLAY is a path") != std::string::npos;
      },
      10s))
      << failure();
  auto control = [&](const std::string& path, const json& body) {
    const auto reply = app.control(path, body);
    ASSERT_EQ(reply.status, 200) << path << " " << body.dump();
  };

  // The main window: a toplevel of the compositor's, named by its class. The
  // pill is no toplevel: it is a layer surface on the overlay layer.
  std::vector<json> windows;
  ASSERT_TRUE(soon(
      [&] {
        windows.clear();
        if (auto tree = sway->ipc("get_tree")) views(*tree, &windows);
        return windows.size() == 1 && windows[0]["app_id"] == "sorvane-main" && windows[0]["visible"] == true;
      },
      20s))
      << "sway's windows: " << json(windows).dump() << failure();
  EXPECT_EQ(windows[0]["shell"], "xdg_shell");
  EXPECT_EQ(windows[0]["name"], "Sorvane");
  ASSERT_TRUE(soon([&] { return appeared(sway->log(), "sorvane-dictation", LAYER_OVERLAY) == 1; }, 20s)) << failure();

  // Where and how the program asked for it: at its record's place and size,
  // anchored to the output's top left corner, without keyboard or room of its
  // own, and (until the page reports its buttons) taking no clicks at all.
  const json pill = app.window("visualizer");
  auto pill_requests = [&] { return named(layer_requests(app.process().stderr_text()), "sorvane-dictation"); };
  ASSERT_TRUE(soon([&] { return !pill_requests().empty() && pill_requests().back().input; }, 10s)) << failure();
  {
    const LayerRequest r = pill_requests().back();
    EXPECT_EQ(r.keyboard, KEYBOARD_NONE);
    EXPECT_EQ(r.exclusive_zone, 0);
    EXPECT_EQ(r.anchor, ANCHOR_TOP | ANCHOR_LEFT);
    auto px = [&](const char* key) { return static_cast<int>(std::lround(pill[key].get<double>())); };
    EXPECT_EQ(r.size, (std::array<int, 2>{px("width"), px("height")}));
    EXPECT_EQ(r.margin[0], px("y"));
    EXPECT_EQ(r.margin[3], px("x"));
    EXPECT_EQ(r.input, (std::vector<std::array<int, 4>>{})) << "the pill takes clicks before it has buttons";
    EXPECT_TRUE(r.committed);
  }

  // The popover, opened by a click on the status icon: on the top layer,
  // without keyboard either, and open until the icon is clicked again (once
  // its page has loaded, any closing on its way has come).
  const json click = {{"facility", "status_bar"}, {"action", "click"}, {"button", "left"}, {"state", "up"}};
  const std::string closed = "Layer surface destroyed (sorvane-menu)";
  control("/__test/platform", click);
  EXPECT_TRUE(soon([&] { return appeared(sway->log(), "sorvane-menu", LAYER_TOP) == 1; }, 10s)) << failure();
  ASSERT_TRUE(soon([&] { return app.window("tray-popover")["pagesOpened"].get<size_t>() >= 1; }, 20s)) << failure();
  EXPECT_TRUE(app.window("tray-popover")["visible"].get<bool>());
  EXPECT_EQ(sway->log().find(closed), std::string::npos) << "the popover closed by itself";
  const auto popover = named(layer_requests(app.process().stderr_text()), "sorvane-menu");
  ASSERT_EQ(popover.size(), 1u);
  EXPECT_EQ(popover[0].keyboard, KEYBOARD_NONE);
  EXPECT_EQ(popover[0].exclusive_zone, 0);
  EXPECT_EQ(popover[0].anchor, ANCHOR_TOP | ANCHOR_LEFT);
  const json menu = app.window("tray-popover");
  EXPECT_EQ(popover[0].margin[3], static_cast<int>(std::lround(menu["x"].get<double>())));
  // The keyboard stayed with the main window.
  windows.clear();
  if (auto tree = sway->ipc("get_tree")) views(*tree, &windows);
  ASSERT_EQ(windows.size(), 1u) << json(windows).dump();
  EXPECT_EQ(windows[0]["focused"], true);
  control("/__test/platform", click);
  EXPECT_TRUE(soon([&] { return sway->log().find(closed) != std::string::npos; }, 10s)) << "the popover stayed open";

  // Once its page reports buttons (as the page does, through its bridge),
  // the pill takes clicks there and nowhere else. The page's y counts from the
  // top of a viewport whose bottom is the window's.
  // (Once the pill's own page is up and has drawn. A native window's socket
  // needs its page key as well as its cookie.)
  ASSERT_TRUE(soon([&] { return app.window("visualizer")["pagesOpened"].get<size_t>() >= 1; }, 20s)) << failure();
  const auto address = app.control("/__test/page-url", {{"label", "visualizer"}});
  const auto key = app.control("/__test/page-key", {{"label", "visualizer"}});
  ASSERT_TRUE(address.status == 200 && key.status == 200);
  const auto cookie = testkit::exchange_page_token(json::parse(address.body)["url"]);
  ASSERT_TRUE(cookie);
  auto page = testkit::PageClient::connect(
      app.port(), "visualizer&key=" + json::parse(key.body)["key"].get<std::string>(), *cookie);
  ASSERT_TRUE(page);
  const json region = {{"x", 300}, {"y", 10}, {"width", 280}, {"height", 60}, {"viewportHeight", 700}};
  const std::vector<std::array<int, 4>> buttons{{300, pill["height"].get<int>() - 700 + 10, 280, 60}};
  // The pill's own page reports its (empty) region as it loads, which may
  // come after ours: reported again until it holds.
  auto report = [&] {
    for (const auto& [command, args] :
         {std::pair<std::string, json>{"set_visualizer_hit_region", {{"region", region}}},
          {"set_visualizer_interactive", {{"interactive", true}}}}) {
      const auto reply = page->invoke(command, args);
      if (!reply || (*reply)["ok"] != true) ADD_FAILURE() << command << ": " << (reply ? reply->dump() : "no reply");
    }
  };
  auto last_report = std::chrono::steady_clock::time_point{};
  EXPECT_TRUE(soon(
      [&] {
        if (pill_requests().back().input == buttons) return true;
        if (std::chrono::steady_clock::now() - last_report > 300ms) {
          report();
          last_report = std::chrono::steady_clock::now();
        }
        return false;
      },
      // Within a few reports: a region that waits for the page's next frame takes ten seconds here.
      6s))
      << "the pill's input region is not its buttons: " << shown(pill_requests().back().input) << failure();

  // Moved to the bottom of the screen by its setting: the surface follows.
  page->emit("setting-changed", {{"key", "devVisualizerPosition"}, {"value", "bottom"}});
  json moved;
  EXPECT_TRUE(soon(
      [&] {
        moved = app.window("visualizer");
        const LayerRequest r = pill_requests().back();
        return moved["y"] != pill["y"] && r.committed && r.margin[0] == std::lround(moved["y"].get<double>()) &&
               r.margin[3] == std::lround(moved["x"].get<double>());
      },
      10s))
      << "the pill is at " << moved["x"] << "," << moved["y"] << "; its surface's margins are "
      << pill_requests().back().margin[3] << "," << pill_requests().back().margin[0]
      << (pill_requests().back().committed ? "" : " (not committed)") << failure();

  // With the screen on the right as the main one (as the compositor lays its
  // outputs out), the pill's place at the top of it is on that output.
  control("/__test/platform",
          {{"facility", "screens"},
           {"screens",
            {{{"name", "Right"}, {"frame", {{"x", 1920}, {"y", 0}, {"width", 1920}, {"height", 1080}}}},
             {{"name", "Left"}, {"frame", {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}}}}}});
  page->emit("setting-changed", {{"key", "devVisualizerPosition"}, {"value", nullptr}});
  EXPECT_TRUE(soon(
      [&] {
        moved = app.window("visualizer");
        const LayerRequest r = pill_requests().back();
        return moved["x"].get<double>() > 1920 && r.committed && r.output == std::array<int, 2>{1920, 0} &&
               r.margin[3] == std::lround(moved["x"].get<double>()) - 1920 &&
               r.margin[0] == std::lround(moved["y"].get<double>());
      },
      10s))
      << "the pill is at " << moved["x"] << "," << moved["y"] << "; its surface's margins are "
      << pill_requests().back().margin[3] << "," << pill_requests().back().margin[0] << " on the output at "
      << (pill_requests().back().output ? std::to_string((*pill_requests().back().output)[0]) : "(any)")
      << failure();

  // Hidden, then shown by a dictation's hotkey: a layer surface again, as before.
  const size_t pills = pill_requests().size();
  const size_t seen = appeared(sway->log(), "sorvane-dictation", LAYER_OVERLAY);
  control("/__test/window", {{"label", "visualizer"}, {"action", "hide"}});
  ASSERT_TRUE(soon([&] { return sway->log().find("Layer surface destroyed (sorvane-dictation)") != std::string::npos; }, 10s))
      << failure();
  control("/__test/platform", {{"facility", "global_shortcuts"}, {"action", "press"}, {"shortcut", "Option+Space"}});
  ASSERT_TRUE(app.process().wait_for_stdout(
      [](const std::string& l) { return l.find("Recording armed for session") != std::string::npos; }, 10s))
      << failure();
  EXPECT_TRUE(soon([&] { return appeared(sway->log(), "sorvane-dictation", LAYER_OVERLAY) == seen + 1; }, 10s))
      << "the dictation did not show the pill" << failure();
  EXPECT_TRUE(app.window("visualizer")["visible"].get<bool>());
  ASSERT_EQ(pill_requests().size(), pills + 1);
  {
    const LayerRequest r = pill_requests().back();
    EXPECT_EQ(r.keyboard, KEYBOARD_NONE);
    EXPECT_EQ(r.layer, LAYER_OVERLAY);
    EXPECT_EQ(r.output, (std::array<int, 2>{1920, 0}));
    EXPECT_EQ(r.margin[0], std::lround(moved["y"].get<double>()));
    EXPECT_EQ(r.margin[3], std::lround(moved["x"].get<double>()) - 1920);
  }

  // Still one toplevel, with the keyboard.
  windows.clear();
  if (auto tree = sway->ipc("get_tree")) views(*tree, &windows);
  ASSERT_EQ(windows.size(), 1u) << json(windows).dump();
  EXPECT_EQ(windows[0]["app_id"], "sorvane-main");
  EXPECT_EQ(windows[0]["focused"], true);

}

}  // namespace

// What a person sees on the compositor's output (grim), over a known
// desktop: every point of the pill's surface outside the island it draws
// shows that desktop, and the surface lies at the top centre of its output,
// as on X11. First as a person runs the program (the compositor's outputs
// are all it knows of the screens; signed out, the pill draws nothing), then
// with the test channel while it listens.
TEST(WaylandLayerShellTest, ThePillShowsOnlyWhatItDrawsCentredAtTheTopOfItsOutput) {
  std::string why;
  if (!std::filesystem::exists(testkit::SwaySession::SWAY)) GTEST_SKIP() << "sway is not installed";
  if (!std::filesystem::exists(testkit::GRIM)) GTEST_SKIP() << "grim is not installed";
  if (!testkit::native_windows_built(&why)) GTEST_SKIP() << why;
  // The desktop's pattern as the output's background; the main window is put
  // out of sight, so that nothing but the pill lies over it.
  testkit::TempDir shared;
  std::filesystem::permissions(shared.path(), std::filesystem::perms::all & ~std::filesystem::perms::others_write &
                                                  ~std::filesystem::perms::group_write);
  const auto tile = shared.path() / "desktop.png";
  ASSERT_TRUE(testkit::write_png(tile, testkit::backdrop_tile()));
  auto sway = testkit::SwaySession::start(&why, 1,
                                          "output * bg " + tile.string() + " tile\n"
                                          "for_window [app_id=\"sorvane-main\"] move scratchpad\n");
  ASSERT_TRUE(sway) << why;
  // The program works out its web views' rendering itself (the test's own
  // environment holds the X display's choice).
  const std::vector<std::string> not_ours{"DISPLAY", "WEBKIT_WEB_RENDER_DEVICE_FILE"};
  // The pill's surface on the screen, from what the program asked of the compositor.
  auto pill_frame = [](const std::string& trace) -> std::optional<testkit::Box> {
    const auto pills = named(layer_requests(trace), "sorvane-dictation");
    if (pills.empty() || !pills.back().committed || pills.back().size[0] <= 0) return std::nullopt;
    const LayerRequest& r = pills.back();
    const auto corner = r.output.value_or(std::array<int, 2>{0, 0});
    return testkit::Box{corner[0] + r.margin[3], corner[1] + r.margin[0], r.size[0], r.size[1]};
  };
  auto box_text = [](const std::optional<testkit::Box>& b) {
    return b ? std::to_string(b->width) + "x" + std::to_string(b->height) + " at " + std::to_string(b->x) + "," +
                   std::to_string(b->y)
             : std::string("nothing");
  };
  auto keep_screen = [&](const std::string& name) {
    auto screen = testkit::grab_wayland_screen(sway->wayland_display());
    const auto path = std::filesystem::current_path() / (name + ".actual.png");
    return screen && testkit::write_png(path, *screen) ? " (the screen is at " + path.string() + ")" : std::string();
  };

  {
    testkit::TempDir home, runtime;
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
    auto program = testkit::ChildProcess::spawn(
        {.argv = {"/usr/bin/setpriv", "--pdeathsig", "KILL", testkit::sorvane_binary()},
         .env = {{"HOME", home.str()},
                 {"XDG_RUNTIME_DIR", runtime.str()},
                 {"GDK_BACKEND", "wayland"},
                 {"WAYLAND_DISPLAY", sway->wayland_display()},
                 {"WAYLAND_DEBUG", "client"}},
         .unset_env = not_ours,
         .pipe_stdin = false});
    // Placed once the program has the output's size (the watcher of the
    // pill's place looks every two seconds).
    std::optional<testkit::Box> frame;
    const bool centred = soon(
        [&] {
          frame = pill_frame(program->stderr_text());
          return frame && frame->x == (1920 - frame->width) / 2 && frame->y == 0;
        },
        30s);
    ASSERT_TRUE(frame) << program->stdout_text();
    EXPECT_TRUE(centred) << "the pill's surface is at " << box_text(frame) << ", not at the top centre of its output\n"
                         << program->stdout_text();
    // From its first frame on, for a while, nothing of it shows.
    ASSERT_TRUE(soon([&] { return drawn(program->stderr_text(), "sorvane-dictation"); }, 20s));
    std::optional<testkit::Box> painted;
    const auto settled = std::chrono::steady_clock::now() + 1500ms;
    bool clear = true;
    while (std::chrono::steady_clock::now() < settled && clear) {
      auto screen = testkit::grab_wayland_screen(sway->wayland_display());
      ASSERT_TRUE(screen) << "grim read nothing";
      painted = testkit::not_backdrop(*screen, *pill_frame(program->stderr_text()));
      clear = !painted;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(clear) << "signed out, the pill draws nothing, yet its surface (" << box_text(frame) << ") shows "
                       << box_text(painted) << " that is not the desktop" << keep_screen("pill-on-sway-at-rest")
                       << "\n" << program->stdout_text();
  }

  // Listening, with the test channel (screens as the output is).
  testkit::RunningApp app({.env = {{"SORVANE_TEST_NATIVE_WINDOWS", "1"},
                                   {"SORVANE_TEST_PAGE_STYLE", "*, *::before, *::after { transition: none !important; "
                                                               "animation: none !important; }"},
                                   {"GDK_BACKEND", "wayland"},
                                   {"WAYLAND_DISPLAY", sway->wayland_display()},
                                   {"WAYLAND_DEBUG", "client"}},
                           .unset_env = not_ours});
  auto control = [&](const std::string& path, const json& body) {
    const auto reply = app.control(path, body);
    ASSERT_EQ(reply.status, 200) << path << " " << body.dump();
  };
  control("/__test/platform",
          {{"facility", "screens"},
           {"screens",
            {{{"name", "HEADLESS-1"},
              {"frame", {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}},
              {"visibleFrame", {{"x", 0}, {"y", 28}, {"width", 1920}, {"height", 1052}}}}}}});
  ASSERT_TRUE(soon([&] { return app.window("visualizer")["pagesOpened"].get<size_t>() >= 1; }, 20s));
  // A dictation heard, told again twice a second until the island shows: the
  // page may not listen yet.
  auto listening = [&] {
    for (const auto& [event, payload] :
         std::vector<std::pair<std::string, json>>{{"start-recording", {{"session_id", 7}}},
                                                   {"stream-ready", {{"session_id", 7}}},
                                                   {"asr-transcript",
                                                    {{"session_id", 7}, {"utterance_id", "u1"}, {"text", "Remind me"},
                                                     {"is_final", true}}}}) {
      control("/__test/emit", {{"event", event}, {"payload", payload}});
    }
  };
  std::optional<testkit::Box> frame, painted;
  auto told = std::chrono::steady_clock::time_point{};
  auto only_island = [&] {
    if (std::chrono::steady_clock::now() - told > 500ms) {
      listening();
      told = std::chrono::steady_clock::now();
    }
    frame = pill_frame(app.process().stderr_text());
    auto screen = frame ? testkit::grab_wayland_screen(sway->wayland_display()) : std::nullopt;
    painted = screen ? testkit::not_backdrop(*screen, *frame) : std::nullopt;
    if (!painted) return false;
    const int centre_offset = std::abs((painted->x + painted->width / 2) - (frame->x + frame->width / 2));
    return frame->x == (1920 - frame->width) / 2 && painted->y == frame->y && centre_offset <= 2 &&
           painted->width >= 140 && painted->width <= 480 && painted->height >= 20 && painted->height <= 110;
  };
  EXPECT_TRUE(soon(only_island, 20s)) << "listening, the pill's surface (" << box_text(frame) << ") shows "
                                      << box_text(painted) << " that is not the desktop; expected the island alone"
                                      << keep_screen("pill-on-sway-listening") << "\n" << app.process().stdout_text();
}
