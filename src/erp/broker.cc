#include "erp/broker.h"

#include <exception>
#include <utility>

#include "base/text.h"

namespace erp {
namespace {

constexpr std::string_view kReloginNotice = "重新登录\n";
constexpr std::string_view kRecoverErr = "Runsessionid recover err";
constexpr std::string_view kErrorPrefix = "error: ";
constexpr std::string_view kStopped = "error: the session broker has stopped";

}  // namespace

SessionBroker::SessionBroker(Login login, Clock clock, base::Sink& out, logging::Log& log)
    : login_(std::move(login)),
      clock_(std::move(clock)),
      out_(out),
      log_(log),
      lasttime_(clock_() - kStartAge) {}

SessionBroker::~SessionBroker() { Stop(); }

void SessionBroker::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void SessionBroker::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  singelChan_.Close();
  sessionidChan_.Close();
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> SessionBroker::Fresh(TimePoint now) const {
  std::lock_guard lock(mu_);
  // Exactly 300 s after the login the stored id is still handed out.
  if (stopped_ || now - lasttime_ > kReuseWindow) return std::nullopt;
  return sessionId_;
}

std::string SessionBroker::Ask() {
  // Two thread wake-ups per record saved while no login is due.
  if (std::optional<std::string> id = Fresh(clock_())) return std::move(*id);
  if (!singelChan_.Push(Signal{})) return std::string(kStopped);
  std::optional<std::string> reply = sessionidChan_.Pop();
  return reply ? std::move(*reply) : std::string(kStopped);
}

void SessionBroker::Reply(std::string text) { sessionidChan_.Push(std::move(text)); }

void SessionBroker::Run() {
  while (singelChan_.Pop()) {
    // The recovery guard: a failure that escapes a turn is logged, and the
    // requester still gets an answer so it never waits for ever.
    try {
      Serve();
    } catch (const std::exception& e) {
      log_.Error({kRecoverErr, e.what()});
      Reply(std::string(kErrorPrefix) + e.what());
    } catch (...) {
      log_.Error({kRecoverErr, "unknown failure"});
      Reply(std::string(kErrorPrefix) + "unknown failure");
    }
  }
}

void SessionBroker::Serve() {
  // A request that arrived while another one's login ran finds it fresh.
  if (std::optional<std::string> id = Fresh(clock_())) return Reply(std::move(*id));
  out_.Write(base::Sink::kErr, kReloginNotice);
  LoginResult login = login_();
  // A failed login leaves id and time alone, so the next request tries again.
  if (!login.err.ok()) return Reply(std::string(kErrorPrefix) + login.err.text());
  std::string reply = login.SessionId;  // an empty id is kept like any other
  {
    std::lock_guard lock(mu_);
    lasttime_ = clock_();
    sessionId_ = std::move(login.SessionId);
  }
  Reply(std::move(reply));
}

}  // namespace erp
