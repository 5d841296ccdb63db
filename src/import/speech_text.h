// What a transcribed piece of a recording says, as a meeting's turn keeps it:
// the text with white space trimmed at both ends, or nothing when the piece
// was only a bracketed annotation (a sound description such as "[Music]" or
// "(laughs)", which the recognisers write for audio without speech).
//
//   auto text = import::speech_text(*piece);
//   if (text.empty()) return;              // no speech: the piece gets no turn
//
// Used by the local import jobs and the recorder's on-device live transcript.
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace import {

// Trims Unicode white space; then a text that starts with "[" and ends with
// "]" (or "(" and ")") with no bracket of either kind between them gives the
// empty text. "[a] b [c]" and "(inaudible) yes" stay whole.
std::string speech_text(std::string_view text);

}  // namespace import
