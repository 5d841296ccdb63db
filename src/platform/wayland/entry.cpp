// The Wayland module's entry (platform/wayland_module.h): one connection per
// facility, so that a compositor that ends one (refusing a virtual keyboard,
// say) leaves the other working.
#include <cstring>
#include <map>
#include <string>

#include <wayland-client.h>

#include "platform/wayland/data_control.h"
#include "platform/wayland/loop.h"
#include "platform/wayland/virtual_keyboard.h"
#include "platform/wayland_module.h"

namespace platform::wayland {
namespace {

struct Global {
  uint32_t name = 0;
  uint32_t version = 0;
};

// The globals a connection's registry announces, and its first seat.
struct Globals {
  wl_registry* registry = nullptr;
  std::map<std::string, Global> offered;
  wl_seat* seat = nullptr;
};

// `name` is the number this connection's registry uses for binding. try_emplace keeps the first
// announcement of an interface, so with two seats the first one is used.
void on_global(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
  auto& globals = *static_cast<Globals*>(data);
  globals.offered.try_emplace(interface, Global{name, version});
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener REGISTRY{&on_global, &on_global_remove};

// On the caller's thread, before the loop starts.
bool read_globals(Loop& loop, Globals& out) {
  out.registry = wl_display_get_registry(loop.display());
  wl_registry_add_listener(out.registry, &REGISTRY, &out);
  // The roundtrip returns once the compositor has handled the registry request, so on_global() has
  // filled `offered` by then; the seat lookup below depends on it.
  if (wl_display_roundtrip(loop.display()) < 0) return false;
  if (auto seat = out.offered.find("wl_seat"); seat != out.offered.end()) {
    out.seat = static_cast<wl_seat*>(wl_registry_bind(out.registry, seat->second.name, &wl_seat_interface, 1));
  }
  return true;
}

constexpr const char* EXT_DATA_CONTROL = "ext_data_control_manager_v1";
constexpr const char* WLR_DATA_CONTROL = "zwlr_data_control_manager_v1";
constexpr const char* VIRTUAL_KEYBOARD = "zwp_virtual_keyboard_manager_v1";

// Connects, lists what is offered, then tries the clipboard and the keyboard independently. No
// value means the first connection failed; otherwise the display's name and protocols are returned
// even if neither backend could be made.
std::optional<WaylandBackends> open(const WaylandOptions& options, std::string* why_not) {
  auto first = Loop::connect(why_not);
  if (!first) return std::nullopt;
  Globals globals;
  if (!read_globals(*first, globals)) {
    if (why_not) *why_not = "the Wayland display " + first->name() + " ended the connection";
    return std::nullopt;
  }
  WaylandBackends out;
  out.display = first->name();
  for (const char* name : {EXT_DATA_CONTROL, WLR_DATA_CONTROL, VIRTUAL_KEYBOARD}) {
    if (globals.offered.count(name)) out.protocols.emplace_back(name);
  }
  // Both facilities work through a seat, so without one the answer carries just the display and
  // its protocols.
  if (globals.seat == nullptr) {
    if (why_not) *why_not = "the Wayland display " + out.display + " has no seat";
    return out;
  }

  std::string why;
  const bool ext = globals.offered.count(EXT_DATA_CONTROL) != 0;
  if (ext || globals.offered.count(WLR_DATA_CONTROL)) {
    // The ext protocol wins when both are offered.
    const Global& g = globals.offered[ext ? EXT_DATA_CONTROL : WLR_DATA_CONTROL];
    out.clipboard = data_control(first, globals.registry, {ext, g.name, g.version}, globals.seat, &why);
    // Started after data_control() has done its roundtrip on this thread; from here the loop's
    // thread handles the connection's events.
    if (out.clipboard) first->start();
  }
  if (globals.offered.count(VIRTUAL_KEYBOARD)) {
    if (auto second = Loop::connect(&why)) {
      Globals mine;
      // Registry numbers and seat objects belong to one connection, so the second reads its own
      // globals and does not reuse the first's.
      if (read_globals(*second, mine) && mine.seat != nullptr && mine.offered.count(VIRTUAL_KEYBOARD)) {
        out.keyboard = virtual_keyboard(second, mine.registry, mine.offered[VIRTUAL_KEYBOARD].name, mine.seat,
                                        options.target_class, &why);
        if (out.keyboard) second->start();
      }
    }
  }
  // A reason can come with a partly filled result, for example a refused clipboard beside a
  // working keyboard.
  if (why_not && !why.empty()) *why_not = why;
  return out;
}

const wayland_module::Entry ENTRY{&open};

}  // namespace
}  // namespace platform::wayland

extern "C" __attribute__((visibility("default"))) const platform::wayland_module::Entry* sorvane_wayland() {
  return &platform::wayland::ENTRY;
}
