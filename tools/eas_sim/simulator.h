#pragma once

// The HTTP server of eas-sim: routes, sessions, counters.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "holdings.h"
#include "options.h"
#include "request_log.h"
#include "soap.h"
#include "verdict.h"

namespace eas_sim {

class Simulator {
 public:
  // `opts` must outlive the simulator.
  explicit Simulator(const Options& opts);
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  ~Simulator() = default;

  // Opens the request log and binds 127.0.0.1:opts.port. Returns the bound
  // port, or -1 with the reason in `error`. Main thread, before Listen.
  int Bind(std::string& error);

  // Serves requests until Stop. Main thread.
  void Listen();

  // Ends Listen: open connections finish their current request, then Listen
  // returns. Any thread; safe before Listen has begun (it waits for Listen to
  // start serving or to return).
  void Stop();

  // {"connections":..,"logins":..,"materials":..,"bills":..,"queries":..,
  //  "rejected":..,"faults":..}. Any thread.
  std::string StatsJson() const;

 private:
  void HandleLogin(const httplib::Request& req, httplib::Response& res);
  void HandleMaterial(const httplib::Request& req, httplib::Response& res);
  void HandleBill(const httplib::Request& req, httplib::Response& res);
  // The two queries, answered from holdings_.
  void HandleQuery(std::string_view service, const SoapRequest& soap, httplib::Response& res);
  void HandleUnknown(const httplib::Request& req, httplib::Response& res);

  // Answers a SOAP fault (HTTP 500), counts and logs it.
  void Fault(httplib::Response& res, std::string_view service, const SoapRequest& soap,
             nlohmann::ordered_json payload, std::string_view code, std::string_view text);
  // The fault of a material or bill call: malformed XML, or --fault.
  void CallFault(httplib::Response& res, std::string_view service, const SoapRequest& soap,
                 std::string_view raw_payload);
  // Appends one line to the request log, when there is one.
  void Log(std::string_view service, const SoapRequest& soap, std::string_view session,
           nlohmann::ordered_json payload, std::string_view verdict,
           std::string_view message) const;
  std::string NewSession();
  bool SessionKnown(const std::string& id) const;
  // Wait --delay-ms before an answer: Delay before every answer unless
  // --delay-number is given; DelayFor before the answer to a bill import or
  // material push, once it is judged and kept, with --delay-number only when
  // one of its `numbers` matches.
  void Delay() const;
  void DelayFor(const std::vector<std::string>& numbers) const;
  void SetServing(bool serving, bool finished);

  const Options& opts_;
  Judge judge_;
  Holdings holdings_;
  RequestLog log_;
  httplib::Server server_;

  // Counters since start, shown by /stats.
  std::atomic<uint64_t> connections_{0};
  std::atomic<uint64_t> logins_{0};
  std::atomic<uint64_t> materials_{0};
  std::atomic<uint64_t> bills_{0};
  std::atomic<uint64_t> queries_{0};
  std::atomic<uint64_t> rejected_{0};
  std::atomic<uint64_t> faults_{0};

  mutable std::mutex sessions_mu_;
  std::unordered_set<std::string> sessions_;  // guarded by sessions_mu_
  uint64_t session_count_ = 0;                // guarded by sessions_mu_
  std::mt19937_64 rng_;                       // guarded by sessions_mu_

  std::mutex state_mu_;
  std::condition_variable state_cv_;
  bool serving_ = false;   // guarded by state_mu_: the accept loop runs
  bool finished_ = false;  // guarded by state_mu_: Listen has returned
};

}  // namespace eas_sim
