// One call of a command from a page, and its answer.
//
// The bridge turns each "invoke" from a page into an Invocation and a
// Responder. Whoever handles the call answers through the Responder exactly
// once, from any thread; later answers are ignored, and a Responder dropped
// without an answer answers with an error, so a page never waits forever.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace host {

struct Invocation {
  std::string window;  // label of the calling window, established from its secret
  std::string command;
  nlohmann::json args = nlohmann::json::object();  // JSON calls: the argument object
  bool raw = false;                                // raw calls: body and headers instead
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
};

class Responder {
 public:
  // `send(ok, json_text)` delivers the answer, serialised; called at most once.
  using Send = std::function<void(bool ok, std::string json_text)>;
  explicit Responder(Send send);
  Responder() = default;

  void ok(nlohmann::json data = nullptr) const;
  void error(nlohmann::json error) const;  // usually a string
  // An answer already serialised (for members in a fixed order, which
  // nlohmann::json does not keep). `json_text` must be valid JSON.
  void ok_serialized(std::string json_text) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace host
