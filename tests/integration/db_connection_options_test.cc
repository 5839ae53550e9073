// The connection text's tls, tlsCaFile, timeout and readTimeout options put
// into effect against real MariaDB servers: the shared sandbox (no TLS) and
// one of this suite's own offering TLS with a certificate the test made.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "db/dsn.h"
#include "db/engine.h"
#include "tests/support/mariadb.h"
#include "tests/support/run_program.h"
#include "tests/support/tls_certs.h"

namespace {

using ::testing::HasSubstr;

// The cipher of the connection a query ran on; "" for clear text, the error
// text when the query failed.
struct Outcome {
  bool ok = false;
  std::string cipher;
  std::string error;
};

Outcome Connect(const std::string& text) {
  auto engine = db::OpenEngine(text, 2, 1, false);
  if (!engine.ok()) return {false, "", engine.error().text()};
  auto rows = (*engine)->Query(
      "SELECT VARIABLE_VALUE AS cipher FROM information_schema.SESSION_STATUS "
      "WHERE VARIABLE_NAME = 'Ssl_cipher'",
      {});
  if (!rows.ok()) return {false, "", rows.error().text()};
  return {true, rows->empty() ? std::string() : rows->front().Get("cipher"), ""};
}

std::string Text(const testsupport::MariaDbServer& s, const std::string& host,
                 const std::string& options) {
  return s.user + ":" + s.password + "@tcp(" + host + ":" + std::to_string(s.port) + ")/?" +
         options;
}

class ConnectionOptionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("EASYNC_TLS_CHILD") != nullptr) return;  // the child needs no server
    dir_ = new testsupport::TempDir();
    auto certs = testsupport::MakeTestCertificates(dir_->path());
    ASSERT_TRUE(certs.ok()) << certs.error().text();
    certs_ = *certs;
    auto own = testsupport::OwnServer::Start(
        dir_->path() + "mdb",
        {"MDB_SSL_CERT=" + certs_.server_cert, "MDB_SSL_KEY=" + certs_.server_key});
    ASSERT_TRUE(own.ok()) << own.error().text();
    tls_server_ = own->release();
  }
  static void TearDownTestSuite() {
    delete tls_server_;
    tls_server_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }

  static testsupport::TempDir* dir_;
  static testsupport::TestCertificates certs_;
  static testsupport::OwnServer* tls_server_;
};

testsupport::TempDir* ConnectionOptionsTest::dir_ = nullptr;
testsupport::TestCertificates ConnectionOptionsTest::certs_;
testsupport::OwnServer* ConnectionOptionsTest::tls_server_ = nullptr;

TEST_F(ConnectionOptionsTest, TlsModesAgainstServersWithAndWithoutTls) {
  if (std::getenv("EASYNC_TLS_CHILD") != nullptr) GTEST_SKIP() << "child";
  ASSERT_NE(tls_server_, nullptr);
  auto plain = testsupport::TestServer();
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  const testsupport::MariaDbServer& tls = tls_server_->server();
  const std::string ca = "&tlsCaFile=" + db::EscapeDsnValue(certs_.ca);
  struct Case {
    const char* name;
    std::string text;
    bool encrypted;
    const char* error;  // nullptr: connects
  } cases[] = {
      {"no option: clear text", Text(tls, "127.0.0.1", "charset=utf8"), false, nullptr},
      {"false: clear text", Text(tls, "127.0.0.1", "tls=false"), false, nullptr},
      {"true with the CA file", Text(tls, "127.0.0.1", "tls=true" + ca), true, nullptr},
      // The test's CA is not among the system's: verification must fail.
      {"true against the system's CAs", Text(tls, "127.0.0.1", "tls=true"), false, "TLS/SSL error"},
      // The certificate names 127.0.0.1 only; "localhost" is another name.
      {"true, host name not in the certificate", Text(tls, "localhost", "tls=true" + ca), false,
       "TLS/SSL error"},
      {"skip-verify: encrypted, unverified", Text(tls, "127.0.0.1", "tls=skip-verify"), true,
       nullptr},
      {"preferred, server with TLS", Text(tls, "127.0.0.1", "tls=preferred"), true, nullptr},
      {"preferred, server without TLS", Text(*plain, plain->host, "tls=preferred"), false, nullptr},
      {"true, server without TLS", Text(*plain, plain->host, "tls=true" + ca), false,
       "the server does not support it"},
      // The client library would settle for clear text here on its own.
      {"skip-verify, server without TLS", Text(*plain, plain->host, "tls=skip-verify"), false,
       "tls=skip-verify asks for TLS and the server does not offer it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = Connect(c.text);
    if (c.error != nullptr) {
      EXPECT_FALSE(got.ok) << "cipher " << got.cipher;
      EXPECT_THAT(got.error, HasSubstr(c.error));
      continue;
    }
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(!got.cipher.empty(), c.encrypted) << got.cipher;
  }
}

TEST_F(ConnectionOptionsTest, TlsTrueVerifiesAgainstTheSystemCasByDefault) {
  if (std::getenv("EASYNC_TLS_CHILD") != nullptr) GTEST_SKIP() << "child";
  ASSERT_NE(tls_server_, nullptr);
  // The system's CA store as the TLS library finds it, in a process of its
  // own: a copy of this test program with the test CA as that store.
  const testsupport::MariaDbServer& tls = tls_server_->server();
  const testsupport::ProgramRun run = testsupport::RunProgram(
      "/proc/self/exe",
      {"--gtest_also_run_disabled_tests", "--gtest_filter=SystemCaChild.DISABLED_Connects"}, "",
      {"SSL_CERT_FILE=" + certs_.ca, "EASYNC_TLS_CHILD=" + Text(tls, "127.0.0.1", "tls=true")});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("encrypted with"));
}

// Run by the test above in a process whose system CA store is the test CA;
// disabled, so that ctest does not run it on its own.
TEST(SystemCaChild, DISABLED_Connects) {
  const char* text = std::getenv("EASYNC_TLS_CHILD");
  if (text == nullptr) GTEST_SKIP() << "run by TlsTrueVerifiesAgainstTheSystemCasByDefault";
  const Outcome got = Connect(text);
  ASSERT_TRUE(got.ok) << got.error;
  ASSERT_FALSE(got.cipher.empty());
  std::printf("encrypted with %s\n", got.cipher.c_str());
}

TEST(ConnectionTimeoutTest, ReadTimeoutEndsAStatementThatTakesLonger) {
  auto server = testsupport::TestServer();
  ASSERT_TRUE(server.ok()) << server.error().text();
  const std::string text = Text(*server, server->host, "readTimeout=1s");
  auto engine = db::OpenEngine(text, 2, 1, false);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  const auto start = std::chrono::steady_clock::now();
  auto rows = (*engine)->Query("SELECT SLEEP(5) AS slept", {});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(rows.ok()) << "slept " << rows->front().Get("slept");
  EXPECT_LT(took, std::chrono::milliseconds(4500));
  // Without the option the same statement waits for its answer.
  auto patient = db::OpenEngine(Text(*server, server->host, ""), 2, 1, false);
  ASSERT_TRUE(patient.ok());
  auto slept = (*patient)->Query("SELECT SLEEP(1) AS slept", {});
  EXPECT_TRUE(slept.ok()) << slept.error().text();
}

TEST(ConnectionTimeoutTest, TimeoutEndsAConnectToAServerThatNeverAnswers) {
  // A listener that takes connections and never says a word.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string text =
      "u:p@tcp(127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + ")/?timeout=1s";
  const Outcome got = [&] {
    const auto start = std::chrono::steady_clock::now();
    Outcome o = Connect(text);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(10)) << "the 30-second default was used";
    return o;
  }();
  ::close(fd);
  EXPECT_FALSE(got.ok);
  EXPECT_THAT(got.error, HasSubstr("connect to 127.0.0.1:"));
}

}  // namespace
