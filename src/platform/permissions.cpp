/*
 * Gives fixed words for the permission enums, with a fallback for values outside them.
 */
#include "platform/permissions.h"

namespace platform {

std::string_view to_string(MicrophoneAuthorization a) {
  switch (a) {
    case MicrophoneAuthorization::NotDetermined: return "notDetermined";
    case MicrophoneAuthorization::Restricted: return "restricted";
    case MicrophoneAuthorization::Denied: return "denied";
    case MicrophoneAuthorization::Authorized: return "authorized";
  }
  // Reached only by a number cast to the enum that matches no enumerator; without a default case,
  // compilers can warn when one is added.
  return "notDetermined";
}

std::string_view to_string(ListenEventAccess a) {
  switch (a) {
    case ListenEventAccess::Granted: return "granted";
    case ListenEventAccess::Denied: return "denied";
    case ListenEventAccess::Unknown: return "unknown";
  }
  return "unknown";
}

}  // namespace platform
