// The login and the session broker against the in-process ERP on 127.0.0.1.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/settings.h"
#include "erp/envelope.h"
#include "erp/login.h"
#include "logging/log.h"
#include "tests/support/fake_erp.h"

namespace erp {
namespace {

using testsupport::FakeErp;
using testsupport::kErpLoginPath;
using testsupport::LoginAnswer;

struct LoginOutput {
  std::string out, err;
};

EASLoginInfo login_user;  // the login record of the next LoginCaptured

LoginResult LoginCaptured(std::string_view url, LoginOutput& o) {
  base::Sink sink;
  const Client client(login_user, ClientSettings{}, sink);
  LoginResult r = EASWebServiceLogin(client, url);
  o.out = sink.Text(base::Sink::kOut);
  o.err = sink.Text(base::Sink::kErr);
  return r;
}

class ErpLoginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { erp_ = new FakeErp; }
  static void TearDownTestSuite() { delete erp_; }
  void SetUp() override {
    erp_->Clear();
    login_user = EASLoginInfo{"alice", "s3cret", "eas", "RENK", "L2", "1", erp_->base_url()};
  }
  static FakeErp* erp_;
};
FakeErp* ErpLoginTest::erp_ = nullptr;

TEST_F(ErpLoginTest, PostsTheLoginEnvelopeAndReturnsTheFirstSessionId) {
  erp_->SetAnswer(std::string(kErpLoginPath), 200, LoginAnswer("SESSION-0001"));
  LoginOutput o;
  const LoginResult r = LoginCaptured("", o);
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_EQ(r.SessionId, "SESSION-0001");
  EXPECT_EQ(o.out, "");

  const auto reqs = erp_->requests();
  ASSERT_EQ(reqs.size(), 1U);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/ormrpc/services/EASLogin?wsdl");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "text/xml");
  EXPECT_EQ(reqs[0].Header("SOAPAction"), "application/soap+xml");
  EXPECT_EQ(reqs[0].body, Envelopes().ReplaceStrWebSevice("login", {.userName = "alice",
                                                                    .password = "s3cret",
                                                                    .slnName = "eas",
                                                                    .dcName = "RENK",
                                                                    .language = "L2",
                                                                    .dbType = "1"}));
}

TEST_F(ErpLoginTest, TheResstrLineMasksEveryFormOfThePassword) {
  struct Case {
    const char* name;
    std::string user_name, password, url;
    const char* secret_in_body;  // how the password travels; must not be logged
  } cases[] = {
      {"plain", "alice", "s3cret", "", "s3cret"},
      // The cascade copies the password into the user name element too.
      {"cascade", "x-password?-y", "s3cret", "", "s3cret"},
      // An escaped password is sent as &amp;; neither form may be logged.
      {"escaped", "password?", "a&b<c", "", "a&amp;b&lt;c"},
      // For an explicit endpoint OBLT becomes RENK in the password too.
      {"explicit endpoint", "password?", "pwOBLT", "explicit", "pwRENK"},
      // Later placeholders inside the password are filled in by the cascade:
      // the changed form must not be logged either, here or in the user name.
      {"placeholders in the password", "u-password?", "pw-dbType?-slnName?", "", "pw-1-eas"},
  };
  for (const Case& c : cases) {
    erp_->Clear();
    erp_->SetAnswer(std::string(kErpLoginPath), 200, LoginAnswer("SESSION-0001"));
    login_user.UserName = c.user_name;
    login_user.Password = c.password;
    LoginOutput o;
    const LoginResult r = LoginCaptured(c.url.empty() ? "" : erp_->base_url(), o);
    ASSERT_TRUE(r.err.ok()) << c.name << ": " << r.err.text();
    const auto reqs = erp_->requests();
    ASSERT_EQ(reqs.size(), 1U) << c.name;
    // The password really is in the envelope, in the form the row names...
    EXPECT_NE(reqs[0].body.find(c.secret_in_body), std::string::npos) << c.name;
    // ...and the logged line is that envelope with every such form masked.
    const auto at = o.err.find(" resstr: <soapenv:Envelope ");
    ASSERT_NE(at, std::string::npos) << c.name << ": " << o.err;
    EXPECT_EQ(o.err.find(c.password), std::string::npos) << c.name << ": " << o.err;
    EXPECT_EQ(o.err.find(c.secret_in_body), std::string::npos) << c.name << ": " << o.err;
    EXPECT_NE(o.err.find(">******</password>"), std::string::npos) << c.name << ": " << o.err;
    EXPECT_TRUE(o.err.ends_with("</soapenv:Envelope>\n")) << c.name << ": " << o.err;
  }
}

TEST_F(ErpLoginTest, OnlyAnExplicitEndpointTurnsObltIntoRenk) {
  auto other = std::make_unique<FakeErp>();
  other->SetAnswer(std::string(kErpLoginPath), 200, LoginAnswer("SESSION-OTHER"));
  erp_->SetAnswer(std::string(kErpLoginPath), 200, LoginAnswer("SESSION-BASE"));
  login_user.UserName = "OBLT-user";
  LoginOutput o;

  LoginResult r = LoginCaptured(other->base_url(), o);
  EXPECT_EQ(r.SessionId, "SESSION-OTHER");
  ASSERT_EQ(other->requests().size(), 1U);
  EXPECT_NE(other->requests()[0].body.find(">RENK-user</userName>"), std::string::npos);
  EXPECT_EQ(other->requests()[0].body.find("OBLT"), std::string::npos);
  EXPECT_TRUE(erp_->requests().empty());  // user.Url is not used

  r = LoginCaptured("", o);
  EXPECT_EQ(r.SessionId, "SESSION-BASE");
  ASSERT_EQ(erp_->requests().size(), 1U);
  EXPECT_NE(erp_->requests()[0].body.find(">OBLT-user</userName>"), std::string::npos);
}

TEST_F(ErpLoginTest, TheBaseUrlIsJoinedByPlainConcatenation) {
  login_user.Url = erp_->base_url() + "/";
  LoginOutput o;
  (void)LoginCaptured("", o);
  ASSERT_EQ(erp_->requests().size(), 1U);
  EXPECT_EQ(erp_->requests()[0].target, "//ormrpc/services/EASLogin?wsdl");
}

TEST_F(ErpLoginTest, JudgesTheAnswers) {
  const std::string open =
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<soapenv:Body>";
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* id;
    const char* err;  // a part of the failure text; "" for no failure
    const char* out;  // a part of the one line on standard output; "" for none
  } cases[] = {
      // The HTTP status is not looked at.
      {"session id with status 500", 500, LoginAnswer("SESSION-500"), "SESSION-500", "", ""},
      // A fault has no multiRef: an empty id and no failure.
      {"fault", 500, testsupport::SoapFault("login failed"), "", "", ""},
      {"empty body", 200, "", "", "EOF", "EOF\n"},
      // Decoding fails after the first multiRef: its id still counts.
      {"broken after the id", 200,
       open + "<multiRef><sessionId>SESSION-7</sessionId></multiRef><multiRef>&bad;", "SESSION-7",
       "", "undefined entity"},
      {"broken before any id", 200, open + "<multiRef><sessionId>S</wrong>", "", "mismatched tag",
       "mismatched tag"},
  };
  for (const Case& c : cases) {
    erp_->SetAnswer(std::string(kErpLoginPath), c.status, c.body);
    LoginOutput o;
    const LoginResult r = LoginCaptured("", o);
    EXPECT_EQ(r.SessionId, c.id) << c.name;
    if (*c.err == '\0') {
      EXPECT_TRUE(r.err.ok()) << c.name << ": " << r.err.text();
    } else {
      EXPECT_NE(r.err.text().find(c.err), std::string::npos) << c.name << ": " << r.err.text();
    }
    if (*c.out == '\0') {
      EXPECT_EQ(o.out, "") << c.name;
    } else {
      EXPECT_NE(o.out.find(c.out), std::string::npos) << c.name << ": " << o.out;
      EXPECT_EQ(o.out.find('\n'), o.out.size() - 1) << c.name << ": one line: " << o.out;
    }
  }
}

TEST_F(ErpLoginTest, TheBrokerLogsInOnceAndReusesTheId) {
  erp_->SetAnswer(std::string(kErpLoginPath), 200, LoginAnswer("SESSION-BROKER"));
  base::Sink sink;
  logging::MemoryLog log;
  const auto client = InitWebS("bob", "pw&1", erp_->base_url(), ClientSettings{}, sink, log);
  const std::string first = client->AskSessionId();
  const std::string second = client->AskSessionId();
  const std::string err = sink.Text(base::Sink::kErr);
  EXPECT_EQ(first, "SESSION-BROKER");
  EXPECT_EQ(second, "SESSION-BROKER");
  EXPECT_EQ(erp_->requests().size(), 1U);
  EXPECT_NE(err.find("重新登录\n"), std::string::npos) << err;
  EXPECT_EQ(client->user().UserName, "bob");
  EXPECT_EQ(client->user().DcName, "RENK");

  // Another run's client has its own broker; its first request logs in again,
  // and a login failure comes back as "error: " and the failure's text.
  erp_->SetAnswer(std::string(kErpLoginPath), 200, "");
  base::Sink other_sink;
  const auto other = InitWebS("bob", "pw", erp_->base_url(), ClientSettings{}, other_sink, log);
  const std::string failed = other->AskSessionId();
  EXPECT_EQ(other_sink.Text(base::Sink::kOut), "EOF\n");
  EXPECT_EQ(failed, "error: EOF");
  EXPECT_FALSE(UsableSessionId(failed));
  EXPECT_EQ(erp_->requests().size(), 2U);
}

}  // namespace
}  // namespace erp
