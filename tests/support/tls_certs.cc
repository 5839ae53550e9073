/*
 * Makes a short-lived certificate authority and a server certificate signed by it, by running
 * openssl three times and stopping at the first failure.
 */
#include "tests/support/tls_certs.h"

#include <vector>

#include "tests/support/run_program.h"

namespace testsupport {

base::Result<TestCertificates> MakeTestCertificates(const std::string& dir) {
  const std::string d = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  TestCertificates c{d + "ca.pem", d + "server-cert.pem", d + "server-key.pem"};
  // Clients match an IP address against this extension. It is supplied at signing because x509
  // -req does not take extensions from the request by default.
  WriteFile(d + "san.cnf", "subjectAltName=IP:127.0.0.1\n");
  // The order matters: the last step needs the CA files of the first and the request of the
  // second.
  const std::vector<std::vector<std::string>> steps = {
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "ca-key.pem", "-out", c.ca,
       "-days", "2", "-subj", "/CN=easync test CA"},
      {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", c.server_key, "-out", d + "server.csr",
       "-subj", "/CN=127.0.0.1"},
      {"x509", "-req", "-in", d + "server.csr", "-CA", c.ca, "-CAkey", d + "ca-key.pem",
       "-CAcreateserial", "-out", c.server_cert, "-days", "2", "-extfile", d + "san.cnf"},
  };
  for (const auto& args : steps) {
    const ProgramRun run = RunProgram("/usr/bin/openssl", args);
    if (run.status != 0) return base::Error("openssl " + args[0] + " failed: " + run.err);
  }
  return c;
}

}  // namespace testsupport
