/*
 * Drops records from the batch's refusal history at the operator's request. RunRetry takes the run
 * lock, loads the history, copies the records to release, forgets them and saves. Only after a
 * successful save does it log and print them, so no release is announced that was not kept.
 */
#include "app/ctl_retry.h"

#include "app/invoking_user.h"
#include "app/refusal_backoff.h"
#include "app/run_guard.h"
#include "app/signals.h"
#include "base/exit_status.h"

namespace app {

int RunRetry(const RetryCommand& cmd, Runtime& rt) {
  const auto say = [&rt](const std::string& text) { rt.out.Err("easyncctl: " + text); };
  // The history is the batch's: changed only while no run holds it.
  RunLock lock(rt.runtime_dir());
  if (base::Error err = lock.Acquire(kCtlLockWait, &StopRequested); !err.ok()) {
    if (lock.busy()) {
      say("another run is in progress: " + err.text());
      return base::kExitRunLocked;
    }
    // A requested stop ends the command without a message here; other failures to take the lock
    // are explained.
    if (!StopRequested()) say("cannot take the run lock: " + err.text());
    return base::kExitFailed;
  }
  batch::RefusalHistory history(rt.runtime_dir(), BackoffPolicyOf(rt.settings.app));
  for (const std::string& note : history.Load()) say(note);
  // Holds copies rather than the pointers All and Find return, because the messages need number
  // and count after Forget has removed the records.
  std::vector<batch::Refusal> released;
  if (cmd.all) {
    for (const batch::Refusal* r : history.All()) released.push_back(*r);
  } else if (const batch::Refusal* r = history.Find(cmd.key)) {
    released.push_back(*r);
  } else {
    say(fmt::format("retry: parts {} is neither backing off nor parked", cmd.key));
    return base::kExitFailed;
  }
  for (const batch::Refusal& r : released) history.Forget(r.key);
  if (base::Error err = history.Save(); !err.ok()) {
    rt.log.Error({"easyncctl retry:", err});
    say(err.text());
    return base::kExitFailed;
  }
  const std::string user = InvokingUser();
  std::string out;
  for (const batch::Refusal& r : released) {
    rt.log.Info({fmt::format("easyncctl retry: released parts {} (material {}) by {}", r.key,
                             r.number, user)});
    out += fmt::format("released parts {} (material {}, refused {} time{} in a row)\n", r.key,
                       r.number, r.count, r.count == 1 ? "" : "s");
  }
  // Only --all can arrive here with nothing released, since an unknown key returned above; it
  // counts as success.
  if (released.empty()) out = "nothing to release: no record is backing off or parked\n";
  rt.out.Write(base::Sink::kOut, out);
  return base::kExitOk;
}

}  // namespace app
