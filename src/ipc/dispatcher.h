// The program's IPC commands: the command table's row type, the argument
// decoder and the dispatcher.
//
// Every "invoke" from a page that is not an extension command reaches
// shell::dispatch_command (shell/commands.h) on the main thread. The dispatcher
// finds the command by its exact name in the one table (every area's rows, see
// ipc/module.h), refuses a window the row does not name as a caller, decodes
// its JSON arguments by their declared types, runs the body and answers the
// page exactly once: with the body's value, the body's error text, or the
// argument error, which names the command, the argument key and the reason.
// An unknown name is answered "command <name> not found".
//
// How an area adds a command:
//   1. Write the body as a plain function in src/<area>/commands.cpp:
//
//        common::Result<nlohmann::json> meeting_get(const ipc::Call& call) {
//          auto detail = library::get(call.text("id"));
//          if (!detail) return detail.take_error();   // its message is what the page shows
//          return to_json(*detail);       // nlohmann::json(nullptr) answers null
//        }
//
//      Arguments come decoded: call.text("id"), call.flag("done"),
//      call.uint("index"), call.optional_flag("microphone"), call.number("x"),
//      call.value("tags") for lists, records, JSON values and choices.
//   2. Add its row to the area's rows (commands::rows(), which its module
//      record names): name, Run, parameters in order, body, answer type and,
//      when a window besides "main" calls it, those windows:
//
//        {"meeting_get", Run::Sync, {arg("id", t::text())}, meetings::commands::meeting_get,
//         meeting_detail, {"recorder"}},
//
//      The decoder needs nothing else: a new argument type is a new t:: shape
//      built from the ones below.
//
// A body whose reply has a fixed member order returns an ipc::OrderedAnswer
// (nlohmann::ordered_json) instead; its row is written the same way.
//
// Run::Sync bodies run on the main thread inside the dispatcher call, so a
// window change they ask for happens before they answer; they must be quick.
// Run::Async bodies run on a runtime worker (their arguments are decoded
// there too) and may overlap each other; disk and system work inside them goes
// to host::runtime::spawn_blocking. An async body that must wait for such work
// takes a DeferredBody instead and answers through its Reply when done; a
// Reply dropped unanswered still answers the page (with an error).
//
// Run::Inline bodies run on the bridge's thread as the call arrives, and
// answer there: no hop to the main thread and back. Only a body that touches
// nothing of the main thread may be Inline: no window, no GTK, no state the
// main thread keeps without a lock; it reads constants or state guarded by its
// own lock, and is quicker than a frame (no disk, no network, no waiting),
// since every page's traffic waits behind it. Each Inline row says why it may
// be one beside it. Async rows start from the bridge's thread too (finding a
// row and spawning its body needs nothing of the main thread). A page's calls
// still start in the order it sent them: while an earlier call of the same
// page is waiting for the main thread, an Inline or Async call goes that way
// too (host::BridgeOptions::route_here).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "host/ipc.h"

namespace host {
class App;
}

namespace ipc {

// ---- argument types ----

enum class Kind {
  Text,      // a JSON string
  Bool,      // true or false
  Number,    // any JSON number, read as a 64-bit float
  Integer,   // a whole number that fits a signed 64-bit integer
  Unsigned,  // a non-negative whole number that fits 64 bits
  List,      // an array whose every element is of the element type
  Record,    // an object with the declared keys (others are ignored)
  Json,      // any JSON value
  Choice,    // one of the listed strings
  Null,      // null only: what a command that only acts answers
};

struct Field;

struct Type {
  Kind kind = Kind::Json;
  bool optional = false;              // a missing key or null reads as none
  bool nullable = false;              // null is a value too (the key must be there)
  std::vector<Type> element;          // List: exactly one
  std::vector<Field> fields;          // Record
  std::vector<std::string> choices;   // Choice
};

struct Field {
  std::string key;  // camelCase, matched exactly
  Type type;
};

namespace t {
Type text();
Type boolean();
Type number();
Type integer();
Type unsigned_integer();
Type json();
Type list(Type element);
Type record(std::vector<Field> fields);
Type one_of(std::vector<std::string> choices);
Type optional(Type inner);
Type null();                // answers: a command that only acts
Type nullable(Type inner);  // answers: the value or null ("none yet", "signed out")
}  // namespace t

// Context parameters take nothing from the argument object: the application
// handle, managed state, the calling window, the whole request (raw body and
// headers). The body reads them from its Call (app(), app().state<T>(),
// window(), request()); declaring them documents what the body uses. A
// command whose parameters are all context ignores its payload.
enum class Context { App, State, Window, Request };

struct Param {
  std::string key;           // the JSON key, or "app", "state", "window", "request"
  std::optional<Type> type;  // none: a context parameter
  Context context = Context::App;
};

Param arg(std::string key, Type type);
Param context(Context which);

// The parameters rows name most, for one line at the top of a rows() function:
//   const auto [app, state, window, request, id] = ipc::RowParams{};
struct RowParams {
  Param app = context(Context::App);
  Param state = context(Context::State);
  Param window = context(Context::Window);
  Param request = context(Context::Request);
  Param id = arg("id", t::text());
};

// ---- a call as the body sees it ----

class Call {
 public:
  Call(host::App& app, host::Invocation request, nlohmann::json args);

  host::App& app() const { return *app_; }
  const std::string& command() const { return request_.command; }
  const std::string& window() const { return request_.window; }  // the calling window's label
  const host::Invocation& request() const { return request_; }   // raw body and headers

  // Decoded arguments, by the key the row declares. Asking for a key the row
  // does not declare, or with the wrong accessor, is a programming error
  // (std::logic_error; the page gets an error answer).
  const std::string& text(std::string_view key) const;
  bool flag(std::string_view key) const;
  double number(std::string_view key) const;
  int64_t integer(std::string_view key) const;
  uint64_t uint(std::string_view key) const;
  std::optional<bool> optional_flag(std::string_view key) const;
  // Lists, records (only their declared keys), JSON values, choices; null for
  // an absent optional.
  const nlohmann::json& value(std::string_view key) const;

 private:
  const nlohmann::json& at(std::string_view key) const;
  host::App* app_;
  host::Invocation request_;
  nlohmann::json args_;
};

// ---- bodies and rows ----

using Answer = common::Result<nlohmann::json>;
using Body = std::function<Answer(const Call&)>;
// A body whose answer reaches the page with its members in the order the body
// put them (where that order is fixed); otherwise the same as Body.
using OrderedAnswer = common::Result<nlohmann::ordered_json>;
using OrderedBody = std::function<OrderedAnswer(const Call&)>;

// Answers one call, once; later answers are ignored.
class Reply {
 public:
  explicit Reply(host::Responder responder) : responder_(std::move(responder)) {}
  void operator()(Answer answer) const;
  // A success whose members keep their order on the way to the page.
  void ordered(const nlohmann::ordered_json& value) const;

 private:
  host::Responder responder_;
};
using DeferredBody = std::function<void(Call, Reply)>;

enum class Run { Sync, Async, Inline };

// The windows besides "main" whose pages may call a command, by label
// ("visualizer", "tray-popover", ...). "main" may call every command; any
// other window only the rows that name it.
using Callers = std::vector<std::string>;

struct Command {
  // After the body: what a success answers (any JSON when left out), then the
  // windows besides "main" that call it (none when left out).
  Command(std::string name_, Run run_, std::vector<Param> params_, Body body_, Type answer_ = t::json(),
          Callers callers_ = {})
      : name(std::move(name_)), run(run_), params(std::move(params_)), body(std::move(body_)),
        answer(std::move(answer_)), callers(std::move(callers_)) {}
  Command(std::string name_, Run run_, std::vector<Param> params_, OrderedBody ordered_, Type answer_ = t::json(),
          Callers callers_ = {})
      : name(std::move(name_)), run(run_), params(std::move(params_)), ordered(std::move(ordered_)),
        answer(std::move(answer_)), callers(std::move(callers_)) {}
  Command(std::string name_, std::vector<Param> params_, DeferredBody deferred_, Type answer_ = t::json(),
          Callers callers_ = {})
      : name(std::move(name_)), run(Run::Async), params(std::move(params_)), deferred(std::move(deferred_)),
        answer(std::move(answer_)), callers(std::move(callers_)) {}

  std::string name;  // snake_case, compared byte for byte
  Run run = Run::Sync;
  std::vector<Param> params;  // in declaration order
  Body body;                  // answers with its result
  OrderedBody ordered;        // or with its result, members in order
  DeferredBody deferred;      // or (always async) answers later through its Reply

  // The shape of a successful answer, for the front end's generated contract
  // (tools/gen_contract.cpp) and the table-walking test; the dispatcher does
  // not check it. Record fields name the keys the front end may read; an
  // answer may carry more.
  Type answer;
  // The windows besides "main" that may call it.
  Callers callers;
  // The same row answering `type`: for rows built outside a braced list.
  Command&& returns(Type type) && {
    answer = std::move(type);
    return std::move(*this);
  }
  // Whether a page of `window` may call it.
  bool callable_from(std::string_view window) const;
};

// The commands by name. Built once; a duplicate name, a row without a body or
// a deferred body on a sync row is a programming error (std::logic_error).
class CommandTable {
 public:
  explicit CommandTable(std::vector<Command> commands);
  const Command* find(std::string_view name) const;
  const std::vector<Command>& commands() const { return commands_; }

 private:
  std::vector<Command> commands_;
  std::unordered_map<std::string, size_t> index_;
};

// Nothing when `window` may call `command` of `table`; otherwise the refusal the
// page gets ("Command quit_app not allowed for window visualizer"). A window
// other than "main" is refused a name the table does not know, too.
std::optional<std::string> refuse_caller(const CommandTable& table, std::string_view command,
                                         std::string_view window);

// The body of a command whose owning area is not built yet: an honest error,
// "<name> is not available yet.".
Answer not_available_yet(const Call& call);

// Decodes the JSON arguments of `params` from the request into one object of
// normalised values (numbers as declared, records with only their keys,
// absent optionals as null). The error's message is the argument error
// (code "invalid_argument"); decoding stops at the first bad argument.
common::Result<nlohmann::json> decode_arguments(const std::string& command, const std::vector<Param>& params,
                                                const host::Invocation& request);

// Whether a call of `command` needs nothing of the main thread to start: an
// Inline or Async row of `table` (an unknown name answers false).
bool starts_off_main(const CommandTable& table, std::string_view command);

// Runs the named command of `table` and answers `reply` exactly once; false
// (nothing answered) when the name is unknown. Call on the main thread, or on
// any thread for a name starts_off_main accepts. The
// table and the App must outlive every async command started from them.
bool dispatch(const CommandTable& table, host::App& app, host::Invocation request, const host::Responder& reply);

}  // namespace ipc
