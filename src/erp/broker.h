#pragma once

// The session broker: a thread that logs in on demand and hands the session id
// out again for 300 seconds after the login that produced it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "base/bounded_queue.h"
#include "erp/login.h"

namespace erp {

class SessionBroker {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;  // monotonic
  using Login = std::function<LoginResult()>;

  static constexpr std::chrono::seconds kReuseWindow{300};
  static constexpr std::chrono::seconds kStartAge{360};  // lasttime's start: now - 360 s
  static constexpr std::size_t kQueueCapacity = 100;

  // Sets lasttime to clock() - 360 s, so the first request always logs in.
  // `login` runs on the broker thread, once per login.
  SessionBroker(Login login, Clock clock);
  ~SessionBroker();  // Stop()
  SessionBroker(const SessionBroker&) = delete;
  SessionBroker& operator=(const SessionBroker&) = delete;

  // Starts the broker thread (once).
  void Start();
  // Closes both queues and joins the thread; waiting requesters get a failure
  // text. Called from a thread other than the broker's.
  void Stop();

  // Asks for a session id: one signal, then one reply. The reply is the id,
  // or "error: " and a failure text. Waits for the reply; safe from any thread.
  std::string Ask();

 private:
  struct Signal {};

  void Run();    // the broker thread: one turn per signal until the queue closes
  void Serve();  // one turn, after its signal arrived
  void Reply(std::string text);

  Login login_;
  Clock clock_;
  base::BoundedQueue<Signal> singelChan_{kQueueCapacity};
  base::BoundedQueue<std::string> sessionidChan_{kQueueCapacity};
  // Owned by the broker thread alone once it runs.
  std::string sessionId_;
  TimePoint lasttime_;
  std::thread thread_;  // started by Start, joined by Stop (one controlling thread)
};

}  // namespace erp
