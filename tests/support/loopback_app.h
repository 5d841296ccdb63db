// The real program over the loopback account service and cloud API, with its
// main window's page on the bridge: the fixture of tests that drive the
// gateway's commands from a page.
//
//   class MyTest : public testkit::LoopbackAppTest {};
//   TEST_F(MyTest, ...) { store_credential(ALICE); invoke("native_auth_get_session"); ... }
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/account_service.h"
#include "support/cloud_api.h"
#include "support/running_app.h"

namespace testkit {

class LoopbackAppTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // The user's credential in the program's simulated keychain, as a finished
  // browser sign-in leaves it (a fatal test failure when it cannot be put).
  void store_credential(const std::string& user_id);
  // A command from the main window's page, waiting up to 20 s; null when none came.
  nlohmann::json invoke(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object());

  AccountService service_;
  CloudApi cloud_{service_.ca()};
  std::unique_ptr<RunningApp> app_;
  std::unique_ptr<PageClient> page_;
};

}  // namespace testkit
