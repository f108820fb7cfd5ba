#pragma once
// A certificate authority made for one test run, and a server certificate
// it signs for loopback. Nothing is stored: the keys live as long as the
// texts.

#include <expected>
#include <string>
#include <vector>

namespace zorvel::backend_double {

struct TestCredentials {
  std::string ca_pem;    // the CA's certificate
  std::string cert_pem;  // the server's certificate, signed by the CA
  std::string key_pem;   // the server's private key
};

// `names`: the DNS names and IP addresses the server certificate covers.
std::expected<TestCredentials, std::string> make_test_credentials(
    const std::vector<std::string>& names = {"localhost", "127.0.0.1"});

}  // namespace zorvel::backend_double
