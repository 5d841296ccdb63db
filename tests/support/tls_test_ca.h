// A certificate authority made at test time, for loopback TLS servers.
//
//   testkit::TlsTestCa ca;                                   // new keys, nothing trusted by the system
//   auto leaf = ca.issue_server_certificate();               // for 127.0.0.1 and localhost
//   client_options.ca_file = ca.ca_file().string();          // trust it in-process, or
//   env["SSL_CERT_FILE"] = ca.ca_file().string();             // in a child with the test-control token
//
// The CA's certificate is written as PEM into a temporary folder that lives as
// long as the object, so a child process can be pointed at it through its
// environment (the program reads SSL_CERT_FILE only while its test-control
// channel is open; see host::test_ca_file). Certificates are valid from an hour ago for two days. Keys are
// EC P-256.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace testkit {

struct IssuedCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

class TlsTestCa {
 public:
  TlsTestCa();
  ~TlsTestCa();
  TlsTestCa(const TlsTestCa&) = delete;
  TlsTestCa& operator=(const TlsTestCa&) = delete;

  // The CA certificate (PEM), to trust.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  const std::string& ca_pem() const;

  // A server certificate signed by this CA for the given names and addresses.
  IssuedCertificate issue_server_certificate(const std::vector<std::string>& dns_names = {"localhost"},
                                             const std::vector<std::string>& ip_addresses = {"127.0.0.1"}) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  TempDir dir_;
  std::filesystem::path ca_file_;
};

}  // namespace testkit
