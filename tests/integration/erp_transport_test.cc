// Transport behaviour shared by the three ERP calls: failures of connecting
// and of unusable URLs, the exchange time limit, and connection reuse.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "config/settings.h"
#include "erp/bill_import.h"
#include "erp/login.h"
#include "erp/material_push.h"
#include "tests/support/fake_erp.h"

namespace erp {
namespace {

using testsupport::FakeErp;

struct Output {
  std::string out, err;
};

// One of the three calls, made against user.Url.
struct Call {
  const char* name;
  std::function<base::Error()> run;
};

const Call kCalls[] = {
    {"login", [] { return EASWebServiceLogin("").err; }},
    {"material push", [] { return EASWebServicInsertParts("SESSION-1", Parts{}, ""); }},
    {"bill import", [] { return EASWebServicInsertPartsuselaid("SESSION-1", "[]", "100"); }},
};

base::Error RunCaptured(const Call& call, Output& o) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  base::Error err = call.run();
  o.out = ::testing::internal::GetCapturedStdout();
  o.err = ::testing::internal::GetCapturedStderr();
  return err;
}

void UseUrl(const std::string& url) {
  user = EASLoginInfo{"u", "p", "eas", "RENK", "L2", "1", url};
}

TEST(ErpTransportTest, ARefusedConnectionFailsWithCurlsTextPrinted) {
  UseUrl("http://127.0.0.1:1");
  for (const Call& call : kCalls) {
    Output o;
    const base::Error err = RunCaptured(call, o);
    ASSERT_FALSE(err.ok()) << call.name;
    EXPECT_NE(err.text().find("127.0.0.1 port 1"), std::string::npos) << err.text();
    EXPECT_EQ(o.out, err.text() + "\n") << call.name;
  }
}

TEST(ErpTransportTest, AnUnusableUrlFailsWithNothingPrinted) {
  struct Case {
    const char* url;
    const char* text;  // a part of the failure text
  } cases[] = {
      {"http://[::1", "URL using bad/illegal format"},      // curl cannot parse it
      {"http://127.0.0.1:99999", "URL using bad/illegal"},  // port out of range
      {"127.0.0.1:1", "http:// or https://"},               // curl would guess http
      {"ftp://127.0.0.1", "http:// or https://"},
      {"", "http:// or https://"},  // only the path is left
  };
  for (const Case& c : cases) {
    UseUrl(c.url);
    for (const Call& call : kCalls) {
      Output o;
      const base::Error err = RunCaptured(call, o);
      EXPECT_NE(err.text().find(c.text), std::string::npos)
          << c.url << ", " << call.name << ": " << err.text();
      EXPECT_EQ(o.out, "") << c.url << ", " << call.name;
    }
  }
}

TEST(ErpTransportTest, AHangingServerFailsAfterEasTimeout) {
  FakeErp erp;
  for (auto path :
       {testsupport::kErpLoginPath, testsupport::kErpMaterialPath, testsupport::kErpBillPath}) {
    erp.SetAnswer(std::string(path), 200, "", std::chrono::minutes(10));
  }
  UseUrl(erp.base_url());
  config::ServerSetting.EasTimeout = 1;
  for (const Call& call : kCalls) {
    Output o;
    const base::Error err = RunCaptured(call, o);
    EXPECT_NE(err.text().find("Operation timed out"), std::string::npos)
        << call.name << ": " << err.text();
    EXPECT_EQ(o.out, err.text() + "\n") << call.name;
  }
  config::ServerSetting.EasTimeout = config::kDefaultEasTimeout;
}

TEST(ErpTransportTest, CallsShareOneConnection) {
  FakeErp erp;
  erp.SetAnswer(std::string(testsupport::kErpLoginPath), 200, testsupport::LoginAnswer("S-1234"));
  erp.SetAnswer(std::string(testsupport::kErpMaterialPath), 200,
                testsupport::SynMaterialAnswer(R"({"success":"1"})"));
  erp.SetAnswer(std::string(testsupport::kErpBillPath), 200,
                testsupport::ImportBillAnswer(R"({"status":"0"})"));
  UseUrl(erp.base_url());
  for (int round = 0; round < 3; ++round) {
    for (const Call& call : kCalls) {
      Output o;
      const base::Error err = RunCaptured(call, o);
      EXPECT_TRUE(err.ok()) << call.name << ": " << err.text();
    }
  }
  EXPECT_EQ(erp.requests().size(), 9U);
  EXPECT_EQ(erp.connections(), 1);
}

}  // namespace
}  // namespace erp
