#pragma once

// The session broker: a thread that logs in on demand and hands the session id
// out again for 300 seconds after the login that produced it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/bounded_queue.h"
#include "base/error.h"
#include "base/sink.h"
#include "logging/log.h"

namespace erp {

struct LoginResult {
  std::string SessionId;
  base::Error err;
};

class SessionBroker {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;  // monotonic
  using Login = std::function<LoginResult()>;

  static constexpr std::chrono::seconds kReuseWindow{300};
  static constexpr std::chrono::seconds kStartAge{360};  // lasttime's start: now - 360 s
  static constexpr std::size_t kQueueCapacity = 100;

  // Sets lasttime to clock() - 360 s, so the first request always logs in.
  // `login` runs on the broker thread, once per login; the re-login notice
  // goes to the sink's standard error.
  SessionBroker(Login login, Clock clock, base::Sink& out, logging::Log& log);
  ~SessionBroker();  // Stop()
  SessionBroker(const SessionBroker&) = delete;
  SessionBroker& operator=(const SessionBroker&) = delete;

  // Starts the broker thread (once).
  void Start();
  // Closes both queues and joins the thread; waiting requesters get a failure
  // text. Called from a thread other than the broker's.
  void Stop();

  // Asks for a session id. The reply is the id, or "error: " and a failure
  // text. While the stored id is inside its reuse window the reply is read
  // at once under the broker's lock (the broker thread would answer the same
  // without logging in); otherwise one signal goes to the broker thread and
  // its reply is awaited. Safe from any thread.
  std::string Ask();

 private:
  struct Signal {};

  void Run();    // the broker thread: one turn per signal until the queue closes
  void Serve();  // one turn, after its signal arrived
  void Reply(std::string text);

  // The stored id when it is still inside the window at `now`.
  std::optional<std::string> Fresh(TimePoint now) const;

  Login login_;
  Clock clock_;
  base::Sink& out_;
  logging::Log& log_;
  base::BoundedQueue<Signal> singelChan_{kQueueCapacity};
  base::BoundedQueue<std::string> sessionidChan_{kQueueCapacity};
  // Written by the broker thread alone; read by requesters for the reuse.
  mutable std::mutex mu_;
  std::string sessionId_;  // guarded by mu_
  TimePoint lasttime_;     // guarded by mu_
  bool stopped_ = false;   // guarded by mu_
  std::thread thread_;     // started by Start, joined by Stop (one controlling thread)
};

}  // namespace erp
