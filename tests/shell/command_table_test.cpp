// The whole command table as the pages reach it: every row is reached by its
// name with arguments of its declared shape and answers once, with its body's
// value or its body's own error, never "not found" or an argument error.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "config/generated_context.h"
#include "ipc/module.h"
#include "shell/modules.h"
#include "shell/shell_harness.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using namespace ipc;

// A value the type accepts.
json sample(const Type& type) {
  if (type.optional) return nullptr;
  switch (type.kind) {
    case Kind::Text: return "x";
    case Kind::Bool: return false;
    case Kind::Number: return 300.5;
    case Kind::Integer: return -1;
    case Kind::Unsigned: return 1;
    case Kind::List: return json::array({sample(type.element.at(0))});
    case Kind::Record: {
      json out = json::object();
      for (const auto& f : type.fields) out[f.key] = sample(f.type);
      return out;
    }
    case Kind::Json: return json::object();
    case Kind::Choice: return type.choices.at(0);
    case Kind::Null: return nullptr;
  }
  return nullptr;
}

// Why `value` is not of the answer type the row declares ("" when it is).
std::string answer_mismatch(const Type& type, const json& value, const std::string& at = "answer") {
  if (value.is_null() && (type.optional || type.nullable || type.kind == Kind::Null || type.kind == Kind::Json)) {
    return "";
  }
  auto fail = [&] { return at + ": " + value.dump() + " is not of the declared type"; };
  switch (type.kind) {
    case Kind::Text: return value.is_string() ? "" : fail();
    case Kind::Bool: return value.is_boolean() ? "" : fail();
    case Kind::Number: return value.is_number() ? "" : fail();
    case Kind::Integer: return value.is_number_integer() ? "" : fail();
    case Kind::Unsigned: return value.is_number_unsigned() ? "" : fail();
    case Kind::Json: return "";
    case Kind::Null: return fail();
    case Kind::Choice:
      return value.is_string() && std::count(type.choices.begin(), type.choices.end(), value.get<std::string>())
                 ? ""
                 : fail();
    case Kind::List:
      if (!value.is_array()) return fail();
      for (size_t i = 0; i < value.size(); ++i) {
        if (auto why = answer_mismatch(type.element.at(0), value[i], at + "[" + std::to_string(i) + "]"); !why.empty()) {
          return why;
        }
      }
      return "";
    case Kind::Record:
      if (!value.is_object()) return fail();
      for (const auto& f : type.fields) {
        if (!value.contains(f.key)) {
          if (f.type.optional) continue;
          return at + "." + f.key + " is missing";
        }
        if (auto why = answer_mismatch(f.type, value[f.key], at + "." + f.key); !why.empty()) return why;
      }
      return "";
  }
  return fail();
}

TEST(AnswerTypeTest, AnAnswerIsCheckedAgainstItsDeclaredShape) {
  const Type item = t::record({{"id", t::text()}, {"app", t::nullable(t::text())}, {"note", t::optional(t::text())}});
  struct Case {
    Type type;
    json value;
    bool conforms;
  } cases[] = {
      {t::null(), nullptr, true},
      {t::null(), false, false},
      {t::nullable(t::text()), nullptr, true},
      {t::text(), nullptr, false},
      {t::list(item), json::parse(R"([{"id":"a","app":null},{"id":"b","app":"Mail","note":"x","more":1}])"), true},
      {t::list(item), json::parse(R"([{"id":"a"}])"), false},
      {t::list(item), json::parse(R"([{"id":1,"app":null}])"), false},
      {t::one_of({"granted", "denied"}), "denied", true},
      {t::one_of({"granted", "denied"}), "maybe", false},
      {t::json(), json::parse(R"({"any":[1]})"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_mismatch(c.type, c.value).empty(), c.conforms) << c.value.dump();
  }
}

TEST(CommandTableTest, RowsAndModulesKeepTheTablesRules) {
  const auto modules = shell::modules();
  // The windows a page calls from: the configured ones and those the program
  // opens later. "main" calls everything and is never listed.
  std::set<std::string> windows = {"recorder", "permission-guide"};
  for (const auto& def : config::window_definitions()) windows.insert(def.label);
  windows.erase("main");
  std::set<std::string> areas;
  std::map<std::string, std::string> owners;  // settings key -> area
  for (const auto& module : modules) {
    SCOPED_TRACE(module.name);
    EXPECT_TRUE(areas.insert(module.name).second) << "an area listed twice";
    for (const auto& key : module.settings) {
      auto [it, fresh] = owners.emplace(key, module.name);
      EXPECT_TRUE(fresh) << "setting " << key << " is owned by " << it->second << " too";
    }
    EXPECT_FALSE(module.name.empty());
    std::set<std::string> codes(module.codes.begin(), module.codes.end());
    EXPECT_EQ(codes.size(), module.codes.size()) << "a failure code listed twice";
    if (!module.commands) continue;
    for (const auto& row : module.commands()) {
      SCOPED_TRACE(row.name);
      std::set<std::string> callers;
      for (const auto& window : row.callers) {
        EXPECT_TRUE(windows.count(window)) << window << " is not a window of the program";
        EXPECT_TRUE(callers.insert(window).second) << window << " listed twice";
      }
      std::set<std::string> keys;
      for (const auto& p : row.params) {
        if (p.type) {
          EXPECT_TRUE(keys.insert(p.key).second) << "argument " << p.key << " declared twice";
        }
      }
    }
  }
  EXPECT_EQ(modules.front().name, "shell");
  // The whole table builds: one row per name.
  const auto table = ipc::command_table(modules);
  EXPECT_FALSE(table.commands().empty());
  // Work that may take seconds never runs on the main thread: installing an
  // update (verifying and unpacking a package), listing microphones (a sound
  // server that hangs), the keychain.
  for (const char* name : {"update_install", "list_input_devices", "secret_setting_store", "secret_setting_status"}) {
    const auto* row = table.find(name);
    ASSERT_TRUE(row) << name;
    EXPECT_EQ(row->run, Run::Async) << name;
  }
}

TEST(CommandTableWalkTest, EveryNameIsReachedWithItsArgumentsAndAnswersOnce) {
  shelltest::ShellHarness shell({.run_setup = false});
  auto page = shell.page("main");
  ASSERT_TRUE(page);
  const auto table = ipc::command_table(shell::modules());
  const auto& rows = table.commands();

  std::set<std::string> answered_by_body;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.name == "quit_app") continue;  // ends the program; its own test covers it
    std::optional<json> reply;
    if (row.name == "meeting_save_file") {
      reply = page->invoke_raw(row.name, "Standup notes", {{"x-file-type", "txt"}, {"x-file-name", "Standup"}}, 10s);
    } else {
      json args = json::object();
      for (const auto& p : row.params) {
        if (p.type) args[p.key] = sample(*p.type);
      }
      reply = page->invoke(row.name, args, 10s);
    }
    ASSERT_TRUE(reply) << "no answer";
    if ((*reply)["ok"].get<bool>()) {
      answered_by_body.insert(row.name);
      // The generated front-end contract promises this shape.
      EXPECT_EQ(answer_mismatch(row.answer, (*reply)["data"]), "");
      continue;
    }
    const std::string error = (*reply)["error"].is_string() ? (*reply)["error"].get<std::string>() : reply->dump();
    EXPECT_NE(error, "command " + row.name + " not found");
    EXPECT_EQ(error.rfind("invalid argument", 0), std::string::npos) << error;
    // An area that is not built yet says so under the command's own name.
    if (error.find("is not available yet.") != std::string::npos) {
      EXPECT_EQ(error, row.name + " is not available yet.");
    } else {
      answered_by_body.insert(row.name);
    }
  }
  // What this shell answers itself already (the rest waits for its area).
  for (const char* name : {"get_platform_info", "open_settings_window", "resize_tray_popover",
                           "sync_native_window_chrome", "recent_list", "recent_copy", "recent_clear",
                           "arm_follow_up", "clear_follow_up", "record_dictation_mark", "handle_focused_window_hotkey",
                           "set_visualizer_hit_region", "speed_test_vpn_active", "meeting_screen_hints_app",
                           "detect_hotkey_conflicts"}) {
    EXPECT_TRUE(answered_by_body.count(name)) << name;
  }
}

}  // namespace
