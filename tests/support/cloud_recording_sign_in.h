// A meeting fixture's user signed in at the loopback maker API, with a cloud
// recording's live captions sent to the loopback speech service, both
// trusted through the test CA.
//
//   ca_ = std::make_unique<TlsTestCa>();
//   cloud_ = std::make_unique<CloudApi>(*ca_);
//   speech_ = std::make_unique<SpeechServer>(*ca_);
//   testkit::sign_in_for_cloud_recording(app(), *ca_, *cloud_, *speech_, USER, "cap-c");
#pragma once

#include <string>

#include "account/account_gate.h"
#include "host/app.h"
#include "recorder/recorder_state.h"
#include "support/cloud_api.h"
#include "support/signed_in.h"
#include "support/speech_server.h"
#include "support/tls_test_ca.h"

namespace testkit {

inline void sign_in_for_cloud_recording(host::App& app, TlsTestCa& ca, CloudApi& cloud, SpeechServer& speech,
                                        const std::string& user_id, const std::string& capability) {
  auto& gateway = *app.state<account::GatewayState>();
  auto client = gateway.client_options();
  client.ca_file = ca.ca_file().string();
  gateway.set_client_options(client);
  use_maker_api(app, cloud, user_id, capability);
  app.state<recorder::RecorderState>()->set_live_captions(
      {.base_url = speech.base_url(), .socket = {.ca_file = ca.ca_file().string()}});
}

}  // namespace testkit
