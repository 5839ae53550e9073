#pragma once

// The material resend batch: every spare-part master record in status 1 whose
// last synchronisation failed is sent again, one at a time.

#include <chrono>
#include <memory>
#include <string>

#include "base/bounded_queue.h"
#include "base/error.h"
#include "batch/metrics.h"
#include "config/service_config.h"
#include "db/orm.h"

namespace batch {

// Credentials for HTTP basic authentication.
struct Auth {
  std::string Username;
  std::string Password;
};

// The batch service's outbound HTTP client: its limit for a whole request
// and its credentials. No request is sent through it today.
struct Client {
  std::chrono::nanoseconds timeout{0};
  std::shared_ptr<Auth> sapAuth;
};

inline constexpr std::size_t kResultQueueCapacity = 10;

class Service {
 public:
  Service(db::Dao d, std::shared_ptr<Client> http) : d_(std::move(d)), http_(std::move(http)) {}

  // Runs the batch once and returns the status the program exits with: 0, or
  // 2 when the selection failed (its error text written on standard error
  // first). Each failed record gives one console line at level error,
  // "EasBatch() :<error>". `counts`, when given, receives what the pass did.
  int EasBatch(BatchCounts* counts = nullptr);

  const Client& http() const { return *http_; }

 private:
  const config::Config* c_ = nullptr;  // not filled; nothing reads it
  db::Dao d_;
  std::shared_ptr<Client> http_;
};

// Builds the service: the outbound HTTP client record from conf.Http and the
// database access record (which opens the ORM handle) from conf.DB.
std::unique_ptr<Service> New(const config::Config& conf);

// One job: synchronises record `id` (decimal text) as kind 5 and puts the
// dispatcher's result on `nch`.
void GoEas(const std::string& id, base::BoundedQueue<base::Error>& nch);

}  // namespace batch
