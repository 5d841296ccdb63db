/*
 * Runs the page's commands: finds the row for a command, decodes its JSON arguments against the
 * declared types, runs the row's body and sends back the result or an error sentence. dispatch
 * picks the thread, and run_command does the rest there. Decoding is complete before a body
 * starts, so the getters of Call rely on the shapes it stored and throw on a mismatch as a mistake
 * in the program, not in the page's input. Whether a window may call a command is a separate
 * question, answered by refuse_caller from the same table.
 */
#include "ipc/dispatcher.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "common/log.h"
#include "host/app.h"
#include "host/runtime.h"

namespace ipc {
namespace {

using nlohmann::json;

// The one window that may call every command.
constexpr std::string_view MAIN_WINDOW = "main";

// ---- the decoder ----

std::string describe_expected(const Type& type) {
  switch (type.kind) {
    case Kind::Text: return "a string";
    case Kind::Bool: return "true or false";
    case Kind::Number: return "a number";
    case Kind::Integer: return "a whole number";
    case Kind::Unsigned: return "a non-negative whole number";
    case Kind::List: return "a list";
    case Kind::Record: return "an object";
    case Kind::Json: return "any JSON value";
    case Kind::Null: return "null";
    case Kind::Choice: {
      std::string out = "one of ";
      // The comma goes before every choice but the first: "a" and "b" give: one of "a", "b".
      for (size_t i = 0; i < type.choices.size(); ++i) out += (i ? ", \"" : "\"") + type.choices[i] + "\"";
      return out;
    }
  }
  return "a value";
}

// What the page sent, short enough for an error line.
std::string describe_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return v.dump();
    case json::value_t::string: return "a string";
    case json::value_t::array: return "a list";
    case json::value_t::object: return "an object";
    default: return "an unreadable value";
  }
}

std::string mismatch(const Type& type, const json& v) {
  return "expected " + describe_expected(type) + ", got " + describe_value(v);
}

// 2^64 and 2^63 as doubles: the first values past the integer ranges.
constexpr double TWO_POW_64 = 18446744073709551616.0;
constexpr double TWO_POW_63 = 9223372036854775808.0;

// A whole number read from a JSON float ("3.0" from a page that computed it).
bool whole(double d) { return std::isfinite(d) && std::floor(d) == d; }

// Declared ahead because records and lists decode their members through it, to any depth.
common::Result<json> decode_value(const Type& type, const json& v);

// Whatever number form came in, the result is stored as an unsigned JSON number, the only form
// Call::uint accepts. So 3, a signed 3 and 3.0 all end as unsigned 3, while -1 and 3.5 are
// refused.
common::Result<json> decode_unsigned(const Type& type, const json& v) {
  if (v.is_number_unsigned()) return json(v.get<uint64_t>());
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i >= 0) return json(static_cast<uint64_t>(i));
    return common::Error("invalid_argument", mismatch(type, v));
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!whole(d) || d < 0) return common::Error("invalid_argument", mismatch(type, v));
    // The cast below is undefined for a double outside the target's range, so the bound is tested
    // first. Infinity and NaN were already refused by whole().
    if (d >= TWO_POW_64) return common::Error("invalid_argument", mismatch(type, v) + " (out of range)");
    return json(static_cast<uint64_t>(d));
  }
  return common::Error("invalid_argument", mismatch(type, v));
}

common::Result<json> decode_integer(const Type& type, const json& v) {
  // The library's is_number_integer is true for unsigned numbers too; the second test leaves those
  // to the range check below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return json(v.get<int64_t>());
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return common::Error("invalid_argument", mismatch(type, v) + " (out of range)");
    }
    return json(static_cast<int64_t>(u));
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!whole(d)) return common::Error("invalid_argument", mismatch(type, v));
    // The bounds are uneven on purpose: -2^63 fits int64_t and 2^63 does not. The largest int64_t,
    // 2^63 - 1, has no exact double, so the test is against the first value past it.
    if (d >= TWO_POW_63 || d < -TWO_POW_63) {
      return common::Error("invalid_argument", mismatch(type, v) + " (out of range)");
    }
    return json(static_cast<int64_t>(d));
  }
  return common::Error("invalid_argument", mismatch(type, v));
}

// The result is built from the declared fields alone, so a key the type does not list is dropped
// without an error. An optional field that is absent or null is still written, as null, so a body
// finds every declared key.
common::Result<json> decode_record(const Type& type, const json& v) {
  if (!v.is_object()) return common::Error("invalid_argument", mismatch(type, v));
  json out = json::object();
  for (const auto& field : type.fields) {
    auto it = v.find(field.key);
    if (it == v.end() || it->is_null()) {
      if (field.type.optional) {
        out[field.key] = nullptr;
        continue;
      }
      // Only an absent key is refused here. A null that is present goes on to decode_value, which
      // takes it for a nullable, Null or Json type and refuses it for the others.
      if (it == v.end()) return common::Error("invalid_argument", "missing key \"" + field.key + "\"");
    }
    auto decoded = decode_value(field.type, *it);
    if (!decoded) {
      // Each level puts its own place before the inner reason, so a nested fault reads as a path:
      // key "rows": item 2: key "id": expected a string, got null.
      return common::Error("invalid_argument", "key \"" + field.key + "\": " + decoded.error().message);
    }
    out[field.key] = std::move(*decoded);
  }
  return out;
}

common::Result<json> decode_value(const Type& type, const json& v) {
  // Must come before the switch: the kinds below know nothing of the two flags, and a nullable
  // text would otherwise be refused for null.
  if (v.is_null() && (type.optional || type.nullable)) return json(nullptr);
  switch (type.kind) {
    case Kind::Null:
      if (v.is_null()) return v;
      break;
    case Kind::Text:
      if (v.is_string()) return v;
      break;
    case Kind::Bool:
      if (v.is_boolean()) return v;
      break;
    case Kind::Number:
      // Whole numbers become doubles as well, so one past 2^53 may be rounded; Integer and
      // Unsigned keep such values exact.
      if (v.is_number()) return json(v.get<double>());
      break;
    case Kind::Integer: return decode_integer(type, v);
    case Kind::Unsigned: return decode_unsigned(type, v);
    case Kind::List: {
      // t::list stores exactly one element type; a List type built without one matches no value.
      if (!v.is_array() || type.element.size() != 1) break;
      json out = json::array();
      for (size_t i = 0; i < v.size(); ++i) {
        auto item = decode_value(type.element.front(), v[i]);
        if (!item) {
          return common::Error("invalid_argument", "item " + std::to_string(i) + ": " + item.error().message);
        }
        out.push_back(std::move(*item));
      }
      return out;
    }
    case Kind::Record: return decode_record(type, v);
    case Kind::Json: return v;
    case Kind::Choice:
      if (v.is_string()) {
        for (const auto& c : type.choices) {
          if (v.get_ref<const std::string&>() == c) return v;
        }
        // Quotes the string that came, where mismatch() would say only "a string".
        return common::Error("invalid_argument",
                             "expected " + describe_expected(type) + ", got \"" + v.get<std::string>() + "\"");
      }
      break;
  }
  return common::Error("invalid_argument", mismatch(type, v));
}

common::Error argument_error(const std::string& command, const std::string& key, const std::string& reason) {
  return common::Error("invalid_argument",
                       "invalid argument \"" + key + "\" for command " + command + ": " + reason);
}

// ---- running ----

void answer(const host::Responder& reply, Answer result) {
  if (result) {
    reply.ok(std::move(*result));
  } else {
    reply.error(result.error().message);
  }
}

// Decodes, runs the body and answers; on whatever thread the row runs on.
void run_command(const Command& cmd, host::App& app, host::Invocation request, const host::Responder& reply) {
  // The order of the three forms matters when a row has more than one: deferred wins over ordered,
  // and ordered over body.
  try {
    auto args = decode_arguments(cmd.name, cmd.params, request);
    if (!args) return reply.error(args.error().message);
    // The request is moved only now, after decoding has read it; the messages below use cmd.name
    // because request is empty from here on.
    Call call(app, std::move(request), std::move(*args));
    if (cmd.deferred) {
      // The call is handed over, not lent, so the body can keep it after this function returns.
      // Nothing is answered here: the body does that through the Reply, and the catch below covers
      // only what it throws before returning.
      cmd.deferred(std::move(call), Reply(reply));
    } else if (cmd.ordered) {
      auto result = cmd.ordered(call);
      if (result) {
        Reply(reply).ordered(*result);
      } else {
        reply.error(result.error().message);
      }
    } else {
      answer(reply, cmd.body(call));
    }
  } catch (const std::exception& e) {
    // A fault in a body must not leave the page waiting or cross the bridge.
    common::log_err("Commands", cmd.name + " failed: " + e.what());
    // The page gets a fixed sentence; the exception's own text goes to the log only.
    reply.error(cmd.name + " failed unexpectedly.");
  }
}

}  // namespace

// ---- types ----

namespace t {
namespace {
Type of(Kind kind) {
  Type out;
  out.kind = kind;
  return out;
}
}  // namespace
Type text() { return of(Kind::Text); }
Type boolean() { return of(Kind::Bool); }
Type number() { return of(Kind::Number); }
Type integer() { return of(Kind::Integer); }
Type unsigned_integer() { return of(Kind::Unsigned); }
Type json() { return of(Kind::Json); }
Type list(Type element) {
  Type out = of(Kind::List);
  out.element.push_back(std::move(element));
  return out;
}
Type record(std::vector<Field> fields) {
  Type out = of(Kind::Record);
  out.fields = std::move(fields);
  return out;
}
Type one_of(std::vector<std::string> choices) {
  Type out = of(Kind::Choice);
  out.choices = std::move(choices);
  return out;
}
// An optional key may be left out or sent as null; both decode to null. Compare nullable, where
// the key must still be present.
Type optional(Type inner) {
  inner.optional = true;
  return inner;
}
Type null() { return of(Kind::Null); }
Type nullable(Type inner) {
  inner.nullable = true;
  return inner;
}
}  // namespace t

Param arg(std::string key, Type type) { return Param{std::move(key), std::move(type), Context::App}; }

// A context parameter carries no type, and that is how decode_arguments knows to skip it; its key
// is a fixed word.
Param context(Context which) {
  switch (which) {
    case Context::App: return Param{"app", std::nullopt, which};
    case Context::State: return Param{"state", std::nullopt, which};
    case Context::Window: return Param{"window", std::nullopt, which};
    case Context::Request: return Param{"request", std::nullopt, which};
  }
  return Param{"app", std::nullopt, Context::App};
}

// Makes the object that Call reads, with one entry for each typed parameter, and stops at the
// first one that fails. Keys the command does not declare are ignored.
common::Result<json> decode_arguments(const std::string& command, const std::vector<Param>& params,
                                      const host::Invocation& request) {
  json out = json::object();
  static const json EMPTY = json::object();
  // A page that sends "args": null means no arguments.
  const json& payload = request.args.is_null() ? EMPTY : request.args;
  for (const auto& param : params) {
    if (!param.type) continue;  // context: taken from the request by the body
    // This check and the next sit inside the loop, after the context skip, so a command without
    // typed parameters accepts a raw byte body or any other payload.
    if (request.raw) return argument_error(command, param.key, "expected a JSON argument object, got a raw byte body");
    if (!payload.is_object()) {
      return argument_error(command, param.key,
                            "expected the arguments as a JSON object, got " + describe_value(payload));
    }
    auto it = payload.find(param.key);
    if (it == payload.end()) {
      if (param.type->optional) {
        // Written as null rather than left out, because Call::at treats a missing key as an
        // undeclared argument and throws.
        out[param.key] = nullptr;
        continue;
      }
      return argument_error(command, param.key, "missing required key");
    }
    auto decoded = decode_value(*param.type, *it);
    if (!decoded) return argument_error(command, param.key, decoded.error().message);
    out[param.key] = std::move(*decoded);
  }
  return out;
}

// ---- Call ----

Call::Call(host::App& app, host::Invocation request, json args)
    : app_(&app), request_(std::move(request)), args_(std::move(args)) {}

// Throws when a body asks for a key its row does not declare; while the body runs inside
// run_command, that becomes a logged failure and an answer to the page.
const json& Call::at(std::string_view key) const {
  auto it = args_.find(key);
  if (it == args_.end()) {
    throw std::logic_error("command " + request_.command + " declares no argument " + std::string(key));
  }
  return *it;
}

const std::string& Call::text(std::string_view key) const {
  const json& v = at(key);
  if (!v.is_string()) throw std::logic_error("argument " + std::string(key) + " is not a string");
  // A reference into args_, not a copy: it must not be used once this Call is gone or moved from.
  return v.get_ref<const std::string&>();
}

bool Call::flag(std::string_view key) const {
  const json& v = at(key);
  if (!v.is_boolean()) throw std::logic_error("argument " + std::string(key) + " is not a bool");
  return v.get<bool>();
}

double Call::number(std::string_view key) const {
  const json& v = at(key);
  if (!v.is_number()) throw std::logic_error("argument " + std::string(key) + " is not a number");
  return v.get<double>();
}

// Meant for arguments declared as integer, whose decoding has already kept the value within
// int64_t. The check alone also lets an unsigned number through.
int64_t Call::integer(std::string_view key) const {
  const json& v = at(key);
  if (!v.is_number_integer()) throw std::logic_error("argument " + std::string(key) + " is not an integer");
  return v.get<int64_t>();
}

uint64_t Call::uint(std::string_view key) const {
  const json& v = at(key);
  if (!v.is_number_unsigned()) throw std::logic_error("argument " + std::string(key) + " is not unsigned");
  return v.get<uint64_t>();
}

// An argument the page left out is present here as null and gives nullopt; an undeclared one still
// throws in at().
std::optional<bool> Call::optional_flag(std::string_view key) const {
  const json& v = at(key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_boolean()) throw std::logic_error("argument " + std::string(key) + " is not an optional bool");
  return v.get<bool>();
}

const json& Call::value(std::string_view key) const { return at(key); }

// ---- Reply, table, dispatch ----

void Reply::operator()(Answer result) const { answer(responder_, std::move(result)); }

void Reply::ordered(const nlohmann::ordered_json& value) const {
  // Serialised here because a plain json object would sort its keys and lose the order. The -1
  // gives compact text, and "replace" turns invalid UTF-8 into the replacement character, where
  // the default handler would throw.
  responder_.ok_serialized(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

CommandTable::CommandTable(std::vector<Command> commands) : commands_(std::move(commands)) {
  // A badly formed table throws while it is being built, before any command can run.
  for (size_t i = 0; i < commands_.size(); ++i) {
    const auto& c = commands_[i];
    if (!c.body && !c.ordered && !c.deferred) throw std::logic_error("command " + c.name + " has no body");
    // A deferred body is allowed on Async rows only, so dispatch never runs one on its caller's
    // thread.
    if (c.deferred && c.run != Run::Async) throw std::logic_error("command " + c.name + " defers but is sync");
    if (!index_.emplace(c.name, i).second) throw std::logic_error("command " + c.name + " is listed twice");
  }
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  // Points into commands_, so it holds only while the table lives and its rows stay in place.
  return it == index_.end() ? nullptr : &commands_[it->second];
}

bool Command::callable_from(std::string_view window) const {
  return window == MAIN_WINDOW || std::find(callers.begin(), callers.end(), window) != callers.end();
}

std::optional<std::string> refuse_caller(const CommandTable& table, std::string_view command,
                                         std::string_view window) {
  // The main window passes even for an unknown command, which dispatch then reports by returning
  // false. Other windows get the refusal below for unknown and forbidden commands alike.
  if (window == MAIN_WINDOW) return std::nullopt;
  const Command* row = table.find(command);
  if (row && row->callable_from(window)) return std::nullopt;
  return "Command " + std::string(command) + " not allowed for window " + std::string(window);
}

Answer not_available_yet(const Call& call) {
  return common::Error("not_available", call.command() + " is not available yet.");
}

// An unknown command gives false. The answer matters for Inline rows, which dispatch runs on
// whichever thread calls it.
bool starts_off_main(const CommandTable& table, std::string_view command) {
  const Command* cmd = table.find(command);
  return cmd && (cmd->run == Run::Inline || cmd->run == Run::Async);
}

// False means the command is unknown and nothing was answered, so the caller must reply. True
// means that it ran or was handed over, not that it succeeded.
bool dispatch(const CommandTable& table, host::App& app, host::Invocation request, const host::Responder& reply) {
  const Command* cmd = table.find(request.command);
  if (!cmd) return false;
  if (cmd->run != Run::Async) {
    run_command(*cmd, app, std::move(request), reply);
    return true;
  }
  host::App* target = &app;
  // The task holds plain pointers to the row and the app, so the table and the app must outlive
  // it. The request is moved in and the responder copied; mutable lets the request be moved out
  // again.
  host::runtime::spawn([cmd, target, request = std::move(request), reply]() mutable {
    run_command(*cmd, *target, std::move(request), reply);
  });
  return true;
}

}  // namespace ipc
