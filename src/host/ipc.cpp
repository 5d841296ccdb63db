#include "host/ipc.h"

#include <atomic>

namespace host {

struct Responder::State {
  explicit State(Send s) : send(std::move(s)) {}
  ~State() {
    if (!answered.exchange(true) && send) {
      send(false, "The command ended without an answer.");
    }
  }
  bool claim() { return !answered.exchange(true); }
  Send send;
  std::atomic<bool> answered{false};
};

Responder::Responder(Send send) : state_(std::make_shared<State>(std::move(send))) {}

void Responder::ok(nlohmann::json data) const {
  if (state_ && state_->claim() && state_->send) state_->send(true, std::move(data));
}

void Responder::error(nlohmann::json error) const {
  if (state_ && state_->claim() && state_->send) state_->send(false, std::move(error));
}

bool Responder::answered() const { return state_ && state_->answered.load(); }

}  // namespace host
