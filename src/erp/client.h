#pragma once

// What every ERP call of a run needs, built once by the program and handed
// down: the login record, the envelope templates, the exchange limit, the
// second address for materials, the output sink and the session broker.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/sink.h"
#include "config/settings.h"
#include "erp/envelope.h"
#include "logging/log.h"

namespace erp {

class SessionBroker;

struct EASLoginInfo {
  std::string UserName;
  std::string Password;
  std::string SlnName;
  std::string DcName;
  std::string Language;
  std::string DbType;
  std::string Url;
};

// The ERP settings beyond the login (from the [server] section).
struct ClientSettings {
  Namespaces namespaces;
  int64_t EasTimeout = config::kDefaultEasTimeout;  // seconds for one exchange; <= 0: none
  std::string EasUrlTem;  // when set, materials log in and are pushed there
};

// Immutable after construction except for the broker it owns; safe from any
// thread.
class Client {
 public:
  Client(EASLoginInfo user, ClientSettings settings, base::Sink& out);
  ~Client();  // stops the broker, when one was started
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const EASLoginInfo& user() const { return user_; }
  const ClientSettings& settings() const { return settings_; }
  const Envelopes& envelopes() const { return envelopes_; }
  base::Sink& out() const { return out_; }

  // Starts the session broker, whose logins go to user().Url. `clock` is
  // monotonic (tests move it by hand). Called once, before AskSessionId.
  using Clock = std::chrono::steady_clock::time_point (*)();
  void StartBroker(logging::Log& log, Clock clock = &std::chrono::steady_clock::now);
  // Asks the broker for a session id. The reply is the id or "error: " and a
  // failure text (also before StartBroker). Waits for the reply.
  std::string AskSessionId() const;

 private:
  const EASLoginInfo user_;
  const ClientSettings settings_;
  const Envelopes envelopes_;
  base::Sink& out_;
  std::unique_ptr<SessionBroker> broker_;  // set by StartBroker on the controlling thread
};

}  // namespace erp
