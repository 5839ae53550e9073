/*
 * RunLookup gathers the bills of one document into a list without duplicates, first from the plan
 * that BuildPreview makes and then from the ledger. It asks the ERP about each through the
 * LookupQuery it is given, and prints the answer beside what JournalState reads from the ledger.
 * An empty bill type marks a material all along this path, and it also decides which login and
 * which query call ErpLookupQuery uses.
 */
#include "app/ctl_lookup.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/exit_status.h"
#include "erp/login.h"
#include "synceas/builder.h"
#include "synceas/dispatcher.h"
#include "synceas/document_key.h"
#include "synceas/gate.h"
#include "synceas/kinds.h"
#include "synceas/preview.h"

namespace app {
namespace {

struct Asked {
  std::string bill_type;  // "" for a material
  std::string number;
};

// What the journal knows of one bill (or the document's material).
std::string JournalState(const synceas::Ledger& ledger, const Asked& a, std::string_view table,
                         std::string_view key) {
  if (a.bill_type.empty()) {
    // The ledger is asked by document here, not by number, so an entry for another material number
    // must not be reported as the state of this one.
    const synceas::MaterialState* m = ledger.Material(table, key);
    if (m == nullptr || m->number != a.number) return "not in doubt";
    return "in doubt since " + synceas::LocalTime(m->sent_at);
  }
  const synceas::BillState* b = ledger.Bill(a.bill_type, a.number);
  if (b == nullptr) return "never sent, or refused";
  std::string state;
  switch (b->state) {
    case synceas::BillState::State::kInDoubt:
      state = "in doubt since " + synceas::LocalTime(b->at);
      break;
    case synceas::BillState::State::kAccepted:
      state = "accepted " + synceas::LocalTime(b->at);
      break;
    case synceas::BillState::State::kRecorded:
      state = "accepted, recorded " + synceas::LocalTime(b->at);
      break;
  }
  // Bills are looked up by type and number alone, so the entry may belong to another document.
  // Comparing the DocumentIndex of both sides decides that, and only a difference adds the ", by
  // ..." part.
  if (synceas::DocumentIndex(b->table, b->key) != synceas::DocumentIndex(table, key)) {
    state += fmt::format(", by {} {}", b->table, b->key);
  }
  return state;
}

// Keeps the first occurrence, so a bill named by both the plan and the journal is asked about
// once, at its place in the plan.
void Add(std::vector<Asked>& list, std::string_view bill_type, std::string_view number) {
  const bool known = std::any_of(list.begin(), list.end(), [&](const Asked& a) {
    return a.bill_type == bill_type && a.number == number;
  });
  if (!known) list.push_back({std::string(bill_type), std::string(number)});
}

}  // namespace

int RunLookup(const LookupCommand& cmd, db::Engine& engine, logging::Log& log,
              const synceas::Ledger& ledger, const LookupQuery& query, base::Sink& sink) {
  const std::optional<synceas::Kind> k = synceas::FindKind(cmd.kind);
  if (!k) {
    sink.Err(std::string(synceas::kUnknownKind));
    return base::kExitFailed;
  }
  std::vector<Asked> asked;
  // Resolved before the plan is built, so that the journal can still be searched by key when the
  // plan fails; a plan that succeeds replaces it with its own key.
  std::string key = synceas::ResolveKey(engine, cmd.kind, cmd.key);
  // The plan first, as sync would send it; nothing is sent.
  base::Result<synceas::Preview> plan = synceas::BuildPreview(engine, log, cmd.kind, cmd.key);
  if (plan.ok()) {
    key = plan->key;
    for (const synceas::Outgoing& o : plan->messages) {
      for (const std::string& n : o.numbers) Add(asked, o.bill_type, n);
    }
  } else {
    sink.Err(
        fmt::format("{} {}: the document cannot be read ({}): only the bills the journal "
                    "holds for it are asked about",
                    k->table, key, plan.error().text()));
  }
  // Then what the journal holds for it that the plan does not name (the
  // document changed since it was sent, or cannot be read).
  for (const synceas::BillState* b : ledger.BillsOf(k->table, key)) {
    Add(asked, b->bill_type, b->number);
  }
  // Added after the plan's messages, so a material whose number has changed since it was sent
  // gives two queries: the plan's number first, then the journal's.
  if (const synceas::MaterialState* m = ledger.Material(k->table, key)) Add(asked, "", m->number);
  if (asked.empty()) {
    sink.Err(fmt::format("{} {}: no bill to ask the ERP about", k->table, key));
    return base::kExitFailed;
  }

  bool all_answered = true;
  for (const Asked& a : asked) {
    // The query runs before the result is folded into all_answered, so one failure doesn't stop
    // the remaining bills from being asked about; it only changes the exit status.
    const erp::QueryAnswer answer = query(a.bill_type, a.number);
    all_answered = all_answered && answer.err.ok();
    sink.Out(fmt::format("{}: {}  (journal: {})", synceas::DescribeBill(a.bill_type, a.number),
                         answer.err.ok() ? answer.text : "failed: " + answer.err.text(),
                         JournalState(ledger, a, k->table, key)));
  }
  for (const synceas::DamagedLine* d : ledger.DamagedFor(k->table, key)) {
    sink.Out(fmt::format("journal: damaged line {} of {} may name {} {}", d->number, d->file,
                         k->table, key));
  }
  return all_answered ? base::kExitOk : base::kExitFailed;
}

LookupQuery ErpLookupQuery(const erp::Client& client) {
  // The client is captured by reference and must outlive the returned function. Each call obtains
  // its own session, so a failed login affects only the bill being asked about.
  return [&client](std::string_view bill_type, std::string_view number) -> erp::QueryAnswer {
    const bool material = bill_type.empty();
    const std::string& url_tem = client.settings().EasUrlTem;
    std::string session;
    if (material && !url_tem.empty()) {
      erp::LoginResult login = erp::EASWebServiceLogin(client, url_tem);
      // A login without an error can still return an unusable session id, so both are tested; the
      // error text is appended only when there is one.
      if (!login.err.ok() || !erp::UsableSessionId(login.SessionId)) {
        return {base::Error("the login to " + url_tem + " failed" +
                            (login.err.ok() ? std::string() : ": " + login.err.text())),
                {}};
      }
      session = std::move(login.SessionId);
    } else {
      session = client.AskSessionId();
      if (!erp::UsableSessionId(session)) {
        return {base::Error(std::string(synceas::kLoginFailed) + ",sessionid:" + session), {}};
      }
    }
    // With EasUrlTem unset, url_tem is empty here and the session is the one from AskSessionId.
    if (material) return erp::EASWebServiceQueryMaterial(client, session, number, url_tem);
    return erp::EASWebServiceQueryBill(client, session, bill_type, number);
  };
}

}  // namespace app
