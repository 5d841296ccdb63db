// The areas' state objects, one per area, registered on the App that start-up
// (and every test harness that builds the shell) is building:
//
//   host::Builder builder;
//   shell::manage_area_states(builder);
//
// A new area with state adds its object here; the area reaches it with
// app.state<T>(). Each object stops its own timers and threads when the
// application exits (the area's run event) and when it ends.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "host/app.h"
#include "updater/updater.h"

namespace shell {

// What a test may choose about the areas' state; start-up takes the defaults.
struct AreaStateOptions {
  std::chrono::milliseconds fullscreen_watch_interval{2000};
  updater::Installer update_installer;  // nothing: the default installer
  // Changes the updater's options after the shipped ones are filled in (the
  // feed, its key and trust, the installation folder, the restart).
  std::function<void(updater::UpdaterOptions&)> updater;
  // The geolocation service's base address; empty: the configured one.
  std::string ip_location_url;
};

// The updater's options as start-up gives them: the configured feed and key,
// the running version, the busy queries, the status icon's badge.
// `recording` says whether a dictation is capturing (nothing: never).
updater::UpdaterOptions updater_options(std::function<bool()> recording = {});

void manage_area_states(host::Builder& builder, const AreaStateOptions& options = {});

}  // namespace shell
