#include "app/refusal_backoff.h"

#include <chrono>

namespace app {

int64_t SystemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

batch::BackoffPolicy BackoffPolicyOf(const config::App& app) {
  return {app.RefusalBackoffBase, app.RefusalBackoffMax, app.ParkAfterRefusals};
}

void StartRefusalBackoff(Runtime& rt) {
  if (!rt.settings.app.RefusalBackoff || !rt.service) return;
  rt.refusals =
      std::make_unique<batch::RefusalHistory>(rt.runtime_dir(), BackoffPolicyOf(rt.settings.app));
  for (const std::string& note : rt.refusals->Load()) {
    rt.log.Error({"refusal history:", note});
    rt.out.Err("easync: " + note);
  }
  rt.service->SetRefusalBackoff(rt.refusals.get(), &SystemSeconds);
}

}  // namespace app
