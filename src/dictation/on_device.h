// The dictation's side of the on-device engine: an on-device session on the
// App's engine, and the pill brought forward for what the engine tells the
// user. The engine itself is reached through engine/engine.h only.
//
//   if (engine::of(app)->requested()) {
//     auto sender = dictation::on_device::start_session(app, 48000, 1, id, link);  // link: the session's cells
//     sender->send(chunk);                                                      // the microphone's chunks
//     sender.reset();                                                           // the release: the audio ends
//   }
//   std::string cleaned = engine::of(app)->cleanup(transcript, id);              // the finish thread
//
// Any thread; the engine's calls block (the finish thread), never the main one.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/engine.h"

namespace host {
class App;
}

namespace dictation::on_device {

// engine::start_session on the App's engine, its transcription on the App's
// blocking pool; a link without show_error shows errors as notices
// (engine::show_notice).
std::shared_ptr<engine::AudioSender> start_session(host::App& app, uint32_t sample_rate, uint16_t channels,
                                                   uint64_t session_id, engine::SessionLink link);

// Shows the dictation pill ("visualizer") where it is placed, above the
// other windows; failures ignored. The engine's notices appear there.
void reveal_pill(host::App& app);

// Tells the engine what it needs of the dictation (engine::DictationPort).
void connect(host::App& app);

}  // namespace dictation::on_device
