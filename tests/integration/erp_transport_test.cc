// Transport behaviour shared by the three ERP calls: failures of connecting
// and of unusable URLs, the exchange time limit, and connection reuse.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "config/settings.h"
#include "erp/bill_import.h"
#include "erp/http_post.h"
#include "erp/login.h"
#include "erp/material_push.h"
#include "tests/support/fake_erp.h"

namespace erp {
namespace {

using testsupport::FakeErp;

struct TransportOutput {
  std::string out, err;
};

// One of the three calls, made against the client's base URL.
struct Call {
  const char* name;
  std::function<base::Error(const Client&)> run;
  bool json_line;  // writes the material's JSON line to standard error, whatever becomes
                   // of the request
};

// What a call that writes the JSON line leaves on standard error.
const std::string kJsonLine = Encode(Parts{}) + "\n";

const Call kCalls[] = {
    {"login", [](const Client& c) { return EASWebServiceLogin(c, "").err; }, false},
    {"material push",
     [](const Client& c) { return EASWebServicInsertParts(c, "SESSION-1", Parts{}, ""); }, true},
    {"bill import",
     [](const Client& c) { return EASWebServicInsertPartsuselaid(c, "SESSION-1", "[]", "100"); },
     false},
};

EASLoginInfo transport_user;        // the login record of the next call
ClientSettings settings;  // the exchange limit of the next call

base::Error RunCaptured(const Call& call, TransportOutput& o) {
  base::Sink sink;
  const Client client(transport_user, settings, sink);
  base::Error err = call.run(client);
  o.out = sink.Text(base::Sink::kOut);
  o.err = sink.Text(base::Sink::kErr);
  return err;
}

void UseUrl(const std::string& url) {
  transport_user = EASLoginInfo{"u", "p", "eas", "RENK", "L2", "1", url};
}

TEST(ErpTransportTest, ARefusedConnectionFailsWithCurlsTextPrinted) {
  UseUrl("http://127.0.0.1:1");
  for (const Call& call : kCalls) {
    TransportOutput o;
    const base::Error err = RunCaptured(call, o);
    ASSERT_FALSE(err.ok()) << call.name;
    EXPECT_NE(err.text().find("127.0.0.1 port 1"), std::string::npos) << err.text();
    EXPECT_EQ(o.out, err.text() + "\n") << call.name;
    if (call.json_line) {
      EXPECT_EQ(o.err, kJsonLine) << call.name;
    }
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
      TransportOutput o;
      const base::Error err = RunCaptured(call, o);
      EXPECT_NE(err.text().find(c.text), std::string::npos)
          << c.url << ", " << call.name << ": " << err.text();
      EXPECT_EQ(o.out, "") << c.url << ", " << call.name;
      if (call.json_line) {
        EXPECT_EQ(o.err, kJsonLine) << c.url << ", " << call.name;
      }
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
  settings.EasTimeout = 1;
  for (const Call& call : kCalls) {
    TransportOutput o;
    const base::Error err = RunCaptured(call, o);
    EXPECT_NE(err.text().find("Operation timed out"), std::string::npos)
        << call.name << ": " << err.text();
    EXPECT_EQ(o.out, err.text() + "\n") << call.name;
    if (call.json_line) {
      EXPECT_EQ(o.err, kJsonLine) << call.name;
    }
  }
  settings.EasTimeout = config::kDefaultEasTimeout;
}

// `on_way` comes once the ERP has the request and before its answer is read:
// the ERP here answers only after `on_way` let it, and `on_way` waits until
// the ERP has the request. Either out of order, a wait runs out and the
// answer says so.
TEST(ErpTransportTest, OnWayComesBetweenTheRequestAndTheAnswer) {
  constexpr std::chrono::seconds kBound(10);  // only reached when out of order
  std::mutex mu;
  std::condition_variable cv;
  bool arrived = false;   // guarded by mu
  bool released = false;  // guarded by mu
  FakeErp erp;            // after what its handler uses, so that it stops first
  UseUrl(erp.base_url());
  settings.EasTimeout = 30;
  erp.SetHandler(std::string(testsupport::kErpMaterialPath),
                 [&](const testsupport::RecordedRequest&) {
                   std::unique_lock lock(mu);
                   arrived = true;
                   cv.notify_all();
                   const bool in_order = cv.wait_for(lock, kBound, [&] { return released; });
                   return testsupport::ErpAnswer{
                       200, testsupport::SynMaterialAnswer(
                                in_order ? R"({"success":"1"})"
                                         : R"({"success":"0","message":"answered before on_way"})")};
                 });
  int calls = 0;
  bool request_seen = false;
  const auto on_way = [&] {
    ++calls;
    std::unique_lock lock(mu);
    request_seen = cv.wait_for(lock, kBound, [&] { return arrived; });
    released = true;
    cv.notify_all();
  };
  base::Sink sink;
  const base::Error err =
      EASWebServicInsertParts(Client(transport_user, settings, sink), "SESSION-1", Parts{}, "", on_way);
  settings.EasTimeout = config::kDefaultEasTimeout;
  EXPECT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(request_seen);
}

// The exchange limit is set before the request starts and covers the whole
// exchange, the time of `on_way` included.
TEST(ErpTransportTest, EasTimeoutCoversTheWholeExchange) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    milliseconds answer_after;
    milliseconds on_way_takes;
    bool timed_out;
  } cases[] = {
      // The control: a quick ERP and a quick `on_way` are answered.
      {"both quick", milliseconds(0), milliseconds(0), false},
      // A hanging ERP fails at the limit even when `on_way` was called.
      {"the ERP hangs", std::chrono::minutes(10), milliseconds(0), true},
      // The limit is not stretched by the time `on_way` takes, even though the
      // answer was there before the limit passed. The answer comes half a
      // second after the request, so that it cannot already be read in the
      // step that writes the request (on a loaded machine that step may
      // take long enough to see an immediate answer, and then the exchange
      // rightly ends before `on_way`).
      {"on_way outlasts the limit", milliseconds(500), milliseconds(1500), true},
  };
  FakeErp erp;
  UseUrl(erp.base_url());
  settings.EasTimeout = 1;
  base::Sink sink;
  const Client client(transport_user, settings, sink);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    erp.SetAnswer(std::string(testsupport::kErpMaterialPath), 200,
                  testsupport::SynMaterialAnswer(R"({"success":"1"})"), c.answer_after);
    int calls = 0;
    const base::Error err =
        EASWebServicInsertParts(client, "SESSION-1", Parts{}, "", [&calls, &c] {
          ++calls;
          std::this_thread::sleep_for(c.on_way_takes);
        });
    EXPECT_EQ(calls, 1);
    if (c.timed_out) {
      EXPECT_NE(err.text().find("Operation timed out"), std::string::npos) << err.text();
    } else {
      EXPECT_TRUE(err.ok()) << err.text();
    }
  }
  settings.EasTimeout = config::kDefaultEasTimeout;
}

// An answer over the limit fails every call with the limit's own short text,
// whether its size is announced (Content-Length) or found while reading
// (chunked); none of it is printed. An answer of exactly the limit is read.
TEST(ErpTransportTest, AnAnswerOverTheLimitFailsWithoutItsBody) {
  const std::string big(5 << 20, 'Z');  // 5 MiB, no XML at all
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
    FakeErp erp;
    for (auto path :
         {testsupport::kErpLoginPath, testsupport::kErpMaterialPath, testsupport::kErpBillPath}) {
      erp.SetHandler(std::string(path), [&big, chunked](const testsupport::RecordedRequest&) {
        return testsupport::ErpAnswer{200, big, {}, chunked};
      });
    }
    UseUrl(erp.base_url());
    for (const Call& call : kCalls) {
      TransportOutput o;
      const base::Error err = RunCaptured(call, o);
      EXPECT_EQ(err.text(), "ERP answer larger than 4 MiB") << call.name;
      EXPECT_EQ(o.out, err.text() + "\n") << call.name;
      // Standard error has only the call's own lines (the login request, the
      // material JSON), nothing of the body.
      EXPECT_EQ(o.err.find("ZZZZ"), std::string::npos) << call.name;
      EXPECT_LT(o.err.size(), 4096u) << call.name;
    }
    EXPECT_EQ(erp.requests().size(), 3u);
  }
}

TEST(ErpTransportTest, AnAnswerOfExactlyTheLimitIsRead) {
  std::string answer = testsupport::SynMaterialAnswer(R"({"success":"1"})");
  answer.resize(kMaxAnswerBytes, ' ');  // blanks after the root element
  for (bool chunked : {false, true}) {
    FakeErp erp;
    erp.SetHandler(std::string(testsupport::kErpMaterialPath),
                   [&answer, chunked](const testsupport::RecordedRequest&) {
                     return testsupport::ErpAnswer{200, answer, {}, chunked};
                   });
    UseUrl(erp.base_url());
    TransportOutput o;
    const base::Error err = RunCaptured(kCalls[1], o);
    EXPECT_TRUE(err.ok()) << (chunked ? "chunked: " : "") << err.text();
    answer.push_back(' ');  // one byte more fails
    EXPECT_EQ(RunCaptured(kCalls[1], o).text(), kAnswerTooLargeText);
    answer.pop_back();
  }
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
      TransportOutput o;
      const base::Error err = RunCaptured(call, o);
      EXPECT_TRUE(err.ok()) << call.name << ": " << err.text();
    }
  }
  EXPECT_EQ(erp.requests().size(), 9U);
  EXPECT_EQ(erp.connections(), 1);
}

// Connections and handles are kept between calls; the URL, the body and the
// exchange limit are each call's own.
TEST(ErpTransportTest, EachCallSendsItsOwnUrlBodyAndLimit) {
  FakeErp quick;
  FakeErp slow;
  const std::string ok = testsupport::SynMaterialAnswer(R"({"success":"1"})");
  quick.SetAnswer(std::string(testsupport::kErpMaterialPath), 200, ok);
  slow.SetAnswer(std::string(testsupport::kErpMaterialPath), 200, ok,
                 std::chrono::milliseconds(1500));
  const auto push = [](const FakeErp& erp, int64_t limit, const char* number) {
    UseUrl(erp.base_url());
    settings.EasTimeout = limit;
    base::Sink sink;
    Parts p;
    p.MaterialNumber = number;
    return EASWebServicInsertParts(Client(transport_user, settings, sink), "S-1", p, "");
  };
  EXPECT_TRUE(push(quick, 1, "FIRST").ok());
  // A limit of 1 s from the call before must not cut this one short.
  EXPECT_TRUE(push(slow, 0, "SECOND").ok());
  EXPECT_NE(push(slow, 1, "THIRD").text().find("Operation timed out"), std::string::npos);
  EXPECT_TRUE(push(quick, 1, "FOURTH").ok());
  settings.EasTimeout = config::kDefaultEasTimeout;

  const auto sent = quick.requests();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_NE(sent[0].body.find("FIRST"), std::string::npos);
  EXPECT_NE(sent[1].body.find("FOURTH"), std::string::npos);
  EXPECT_EQ(sent[1].body.find("FIRST"), std::string::npos);
  EXPECT_EQ(sent[1].body.find("SECOND"), std::string::npos);
  for (const auto& r : sent) {
    EXPECT_EQ(r.Header("Content-Type"), "text/xml");
    EXPECT_EQ(r.Header("SOAPAction"), "application/soap+xml");
  }
  ASSERT_EQ(slow.requests().size(), 2U);
  EXPECT_NE(slow.requests()[0].body.find("SECOND"), std::string::npos);
}

}  // namespace
}  // namespace erp
