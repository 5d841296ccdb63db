// hostnamed's PrettyHostname over the system bus, for
// platform/linux/hostnamed_computer_name.cpp.
#include <systemd/sd-bus.h>

#include <cstdlib>

#include "platform/desktop/backends.h"

namespace platform {
namespace {

// In microseconds, so one second; it bounds how long a silent service can hold up the caller.
constexpr uint64_t BUS_CALL_LIMIT_US = 1'000'000;

}  // namespace

std::optional<std::string> desktop::hostnamed_pretty_name() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return std::nullopt;
  sd_bus_set_method_call_timeout(bus, BUS_CALL_LIMIT_US);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  char* value = nullptr;
  const int r = sd_bus_get_property_string(bus, "org.freedesktop.hostname1", "/org/freedesktop/hostname1",
                                           "org.freedesktop.hostname1", "PrettyHostname", &error, &value);
  sd_bus_error_free(&error);
  // The connection can go before the value is read, because sd-bus hands the string over as the
  // caller's own allocation.
  sd_bus_flush_close_unref(bus);
  // A name that is set but empty still comes back as "", not as nothing.
  if (r < 0 || value == nullptr) return std::nullopt;
  std::string out(value);
  std::free(value);
  return out;
}

}  // namespace platform
