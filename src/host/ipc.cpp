/*
 * Responder copies share one State, whose atomic flag lets one answer through; if none came, the
 * last copy's end sends an error.
 */
#include "host/ipc.h"

#include <atomic>

namespace host {

struct Responder::State {
  explicit State(Send s) : send(std::move(s)) {}
  ~State() {
    if (!answered.exchange(true) && send) {
      // The inner quotes make this a JSON string, since send takes serialised text.
      send(false, "\"The command ended without an answer.\"");
    }
  }
  // exchange yields the old flag, so of two racing answers just one gets true here.
  bool claim() { return !answered.exchange(true); }
  Send send;
  std::atomic<bool> answered{false};
};

Responder::Responder(Send send) : state_(std::make_shared<State>(std::move(send))) {}

namespace {
std::string serialise(const nlohmann::json& value) {
  // Text from outside may hold invalid UTF-8; it is replaced, never a reason to drop the answer.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

void Responder::ok(nlohmann::json data) const {
  if (state_ && state_->claim() && state_->send) state_->send(true, serialise(data));
}

void Responder::error(nlohmann::json error) const {
  if (state_ && state_->claim() && state_->send) state_->send(false, serialise(error));
}

void Responder::ok_serialized(std::string json_text) const {
  if (state_ && state_->claim() && state_->send) state_->send(true, std::move(json_text));
}

// False too for a default-made Responder, which has no state.
bool Responder::answered() const { return state_ && state_->answered.load(); }

}  // namespace host
