#pragma once

// Certificates made by a test with openssl: a certificate authority of its
// own and a server certificate it signed for 127.0.0.1, so that a MariaDB
// server of the test's own can offer TLS that only this CA verifies.

#include <string>

#include "base/result.h"

namespace testsupport {

struct TestCertificates {
  std::string ca;           // the CA's certificate (PEM)
  std::string server_cert;  // the server's certificate, for the address 127.0.0.1 only
  std::string server_key;
};

// Makes the files in `dir` (which must exist); fails with openssl's words.
base::Result<TestCertificates> MakeTestCertificates(const std::string& dir);

}  // namespace testsupport
