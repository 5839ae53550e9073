#include "erp/broker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "config/settings.h"
#include "erp/login.h"
#include "logging/log_file.h"

namespace erp {
namespace {

using std::chrono::seconds;

// A monotonic clock the test moves by hand.
struct FakeClock {
  std::atomic<int64_t> now_s{5000};
  SessionBroker::TimePoint now() const { return SessionBroker::TimePoint(seconds(now_s.load())); }
  void Advance(int64_t s) { now_s += s; }
};

// The injected login: counts its calls and runs the scripted behaviour.
struct FakeLogin {
  std::mutex mu;
  int calls = 0;                        // guarded by mu
  std::function<LoginResult(int)> act;  // guarded by mu; gets the call number (1, 2, ...)
  LoginResult operator()() {
    std::lock_guard lock(mu);
    ++calls;
    return act(calls);
  }
  int count() {
    std::lock_guard lock(mu);
    return calls;
  }
  void Script(std::function<LoginResult(int)> f) {
    std::lock_guard lock(mu);
    act = std::move(f);
  }
};

class BrokerTest : public ::testing::Test {
 protected:
  BrokerTest()
      : broker_([this] { return login_(); }, [this] { return clock_.now(); }, sink_, log_) {
    login_.Script([](int n) { return LoginResult{"SESSION-" + std::to_string(n), {}}; });
    broker_.Start();
  }
  FakeClock clock_;
  FakeLogin login_;
  base::Sink sink_;
  logging::MemoryLog log_;
  SessionBroker broker_;
};

TEST_F(BrokerTest, ReusesTheIdForThreeHundredSecondsAfterTheLogin) {
  struct Step {
    int64_t advance_s;  // clock movement before the request
    const char* reply;
    int logins;  // logins so far
  } steps[] = {
      {0, "SESSION-1", 1},    // the first request logs in, even right at start-up
      {299, "SESSION-1", 1},  // inside the window
      {1, "SESSION-1", 1},    // exactly 300 s still reuses
      {1, "SESSION-2", 2},    // 301 s logs in again
      {300, "SESSION-2", 2},  // the window restarts at the new login
      {1, "SESSION-3", 3},
  };
  for (const Step& s : steps) {
    clock_.Advance(s.advance_s);
    EXPECT_EQ(broker_.Ask(), s.reply) << "after +" << s.advance_s;
    EXPECT_EQ(login_.count(), s.logins) << "after +" << s.advance_s;
  }
}

TEST_F(BrokerTest, TheWindowStartsWhenTheLoginReturned) {
  // A login that takes 20 s: the window counts from its end, not its start.
  login_.Script([this](int n) {
    clock_.Advance(20);
    return LoginResult{"SESSION-" + std::to_string(n), {}};
  });
  EXPECT_EQ(broker_.Ask(), "SESSION-1");
  clock_.Advance(300);
  EXPECT_EQ(broker_.Ask(), "SESSION-1");
  EXPECT_EQ(login_.count(), 1);
}

TEST_F(BrokerTest, AFailedLoginIsRetriedAtTheNextRequest) {
  login_.Script([](int n) {
    if (n == 2) return LoginResult{"", base::Error("connection refused")};
    return LoginResult{"SESSION-" + std::to_string(n), {}};
  });
  EXPECT_EQ(broker_.Ask(), "SESSION-1");
  clock_.Advance(301);
  EXPECT_EQ(broker_.Ask(), "error: connection refused");
  // No time passes: the failure left the stale state, so this logs in again.
  EXPECT_EQ(broker_.Ask(), "SESSION-3");
  EXPECT_EQ(login_.count(), 3);
  EXPECT_EQ(broker_.Ask(), "SESSION-3");
  EXPECT_EQ(login_.count(), 3);
}

TEST_F(BrokerTest, AnEmptyIdIsStoredAndHandedOut) {
  login_.Script([](int n) { return LoginResult{n == 1 ? "" : "SESSION-2", {}}; });
  EXPECT_EQ(broker_.Ask(), "");
  clock_.Advance(300);
  EXPECT_EQ(broker_.Ask(), "");
  EXPECT_EQ(login_.count(), 1);
  clock_.Advance(1);
  EXPECT_EQ(broker_.Ask(), "SESSION-2");
}

TEST_F(BrokerTest, WritesTheReloginNoticeBeforeEachLogin) {
  (void)broker_.Ask();
  (void)broker_.Ask();  // reused: no notice
  clock_.Advance(301);
  (void)broker_.Ask();
  const std::string err = sink_.Text(base::Sink::kErr);
  EXPECT_EQ(err, "重新登录\n重新登录\n");
}

TEST_F(BrokerTest, ATurnThatThrowsAnswersWithAnErrorAndIsLogged) {
  login_.Script([](int n) -> LoginResult {
    if (n == 1) throw std::runtime_error("out of luck");
    return LoginResult{"SESSION-2", {}};
  });
  EXPECT_EQ(broker_.Ask(), "error: out of luck");
  EXPECT_EQ(broker_.Ask(), "SESSION-2");  // the broker goes on
  EXPECT_EQ(log_.Text(), "ERROR Runsessionid recover err out of luck\n");
}

TEST_F(BrokerTest, AskAfterStopDoesNotWait) {
  broker_.Stop();
  const std::string reply = broker_.Ask();
  EXPECT_FALSE(UsableSessionId(reply)) << reply;
  EXPECT_EQ(reply.rfind("error: ", 0), 0U) << reply;
}

TEST(SessionIdConventionTest, JudgesReplies) {
  struct Case {
    const char* reply;
    bool usable;
  } cases[] = {
      {"", false},            // an empty id is a failed login
      {"123456", false},      // six bytes are too short
      {"1234567", true},      // seven bytes that are not a failure text
      {"error:", false},      // a failure text...
      {"error: EOF", false},  // ...whatever its length
      {"error:1234567", false},
      {"Error: x", true},  // the prefix is compared with case
  };
  for (const Case& c : cases) EXPECT_EQ(UsableSessionId(c.reply), c.usable) << c.reply;
}

}  // namespace
}  // namespace erp
