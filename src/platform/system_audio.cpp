/*
 * Maps each audio status to its fixed text.
 */
#include "platform/system_audio.h"

namespace platform {

std::string_view system_audio_status_name(SystemAudioStatus status) {
  switch (status) {
    case SystemAudioStatus::Granted:
      return "granted";
    case SystemAudioStatus::Unsupported:
      return "unsupported";
    case SystemAudioStatus::Denied:
      return "denied";
    case SystemAudioStatus::NotDetermined:
      return "notDetermined";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // about an unhandled one.
  return "unsupported";
}

}  // namespace platform
