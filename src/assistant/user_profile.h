// The user's own details as the Assistant reads them: those of the settings
// for the gateway's signed-in user, with the owner rule of
// text/user_profile.h.
//
//   auto profile = assistant::command_mode::load_user_profile(app);
//
// Reads the settings store and the gateway; any thread.
#pragma once

#include "text/user_profile.h"

namespace host {
class App;
}

namespace assistant::command_mode {

using text::user_profile::UserStoredProfile;

// From the program's settings, for the gateway's signed-in user.
UserStoredProfile load_user_profile(host::App& app);

}  // namespace assistant::command_mode
