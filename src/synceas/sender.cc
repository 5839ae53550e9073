#include "synceas/sender.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "base/text.h"
#include "erp/bill_import.h"
#include "erp/login.h"
#include "logging/std_logger.h"
#include "synceas/builder.h"
#include "synceas/document_key.h"
#include "synceas/gate.h"
#include "synceas/read_ahead.h"
#include "synceas/transfer_issue_bill.h"

namespace synceas {
namespace {

// A session id from a direct login to `url`, or the error to return.
base::Result<std::string> DirectLogin(const Context& ctx, const std::string& url) {
  erp::LoginResult login = erp::EASWebServiceLogin(ctx.erp, url);
  if (!login.err.ok() || !erp::UsableSessionId(login.SessionId)) {
    logging::stdlog::Print(ctx.out, fmt::format("EASWebServiceLogin :{},{}", login.SessionId,
                                                base::PlainText(login.err)));
    return base::Error("EASWebServiceLogin faild");
  }
  return login.SessionId;
}

// The session for the plan's requests: a material logs in directly when the
// settings name a material endpoint, and names the broker's reply when it
// is unusable.
base::Result<std::string> Session(const Context& ctx, const Request& r) {
  if (!r.is_material()) return AskBrokerSession(ctx);
  const std::string& url = ctx.erp.settings().EasUrlTem;
  return url.empty() ? AskBrokerSession(ctx, true) : DirectLogin(ctx, url);
}

// One request out, under the ledger.
BuildResult SendOne(const Context& ctx, const Request& r, const std::vector<std::string>& numbers,
                    const std::string& session, ReadAhead* ahead) {
  LedgerRequest id = r.id;
  id.numbers = numbers;
  if (base::Error err = ctx.outcomes.BeforeRequest(id); !err.ok()) return {{}, err};
  BuildResult sent;
  if (r.is_material()) {
    const auto read_next = [ahead] {
      if (ahead != nullptr) ahead->Read();
    };
    sent.err = erp::EASWebServicInsertParts(
        ctx.erp, session, r.material, ctx.erp.settings().EasUrlTem, read_next, &sent.delivery);
  } else {
    const std::string subset =
        numbers.size() == r.id.numbers.size() ? std::string() : r.PayloadFor(numbers);
    sent.err = erp::EASWebServicInsertPartsuselaid(
        ctx.erp, session, subset.empty() ? r.payload : subset, r.id.bill_type, &sent.delivery);
  }
  ctx.outcomes.AfterRequest(id, sent.delivery, sent.err.ok());
  if (!sent.err.ok()) {
    ctx.log.Error(
        {r.is_material() ? "EASWebServicInsertParts" : "EASWebServicInsertPartsuselaid", sent.err});
  }
  return sent;
}

// Runs the requests, then marks the plan's mark table.
BuildResult SendRequests(const Context& ctx, const Plan& plan, ReadAhead* ahead) {
  BuildResult result{plan.record_id, {}, erp::Delivery::kNotSent};
  std::optional<std::string> session;
  for (const Request& r : plan.requests) {
    const Passage pass = Judge(ctx.outcomes.ledger(), r.id, {ctx.force, false});
    switch (pass.way) {
      case Passage::Way::kHold:
      case Passage::Way::kBlock:
        result.err = base::Error(pass.why + "; nothing was sent");
        result.held = true;
        return result;
      case Passage::Way::kLeaveOut:
        ctx.out.Out("left out, " + pass.why);
        ctx.log.Info({"left out,", pass.why});
        result.delivery = erp::Delivery::kVerdict;
        continue;
      case Passage::Way::kSend:
        break;
    }
    if (!pass.left_out.empty()) {
      ctx.out.Out("left out, " + pass.accepted);
      ctx.log.Info({"left out,", pass.accepted});
    }
    if (!session) {
      base::Result<std::string> s = Session(ctx, r);
      if (!s.ok()) {
        result.err = s.error();
        return result;
      }
      session = std::move(*s);
    }
    BuildResult sent = SendOne(ctx, r, pass.numbers, *session, ahead);
    result.delivery = sent.delivery;
    if (!sent.err.ok()) {
      result.err = sent.err;
      return result;
    }
  }
  if (!plan.mark_table.empty()) {
    // A mark that failed is the database's failure, not the ERP's refusal.
    base::Error marked = ctx.outcomes.MarkAccepted(plan.mark_table, plan.record_id, plan.key);
    if (!marked.ok()) {
      result.err = marked;
      result.delivery = erp::Delivery::kNotSent;
    }
  }
  return result;
}

// A transfer's issue side, sent once the transfer is accepted. It records its
// own outcome (the issue document marked synchronised); the transfer is
// recorded on its own bill's verdict whatever becomes of it. It is left out,
// with a line saying why, when its issue document is marked synchronised
// already (it reached the ERP as a document of its own) or its bill is in
// doubt or held.
void SendIssueSide(const Context& ctx, const std::string& use_code) {
  const auto left_out = [&](std::string_view why) {
    const std::string text =
        base::Concat({"left out, the issue side ", kTransferIssueTable, " ", use_code, " ", why});
    ctx.out.Out(text);
    ctx.log.Error({text});
  };
  base::Result<bool> synchronised = IsSynchronised(ctx.engine, kTransferIssueTable, use_code);
  if (!synchronised.ok()) {
    left_out("cannot be checked: " + synchronised.error().text());
    return;
  }
  if (*synchronised && !ctx.force) {
    left_out("is marked synchronised already");
    return;
  }
  const Plan side = PlanTransferIssueSide(ctx.engine, ctx.log, use_code);
  if (!side.err.ok()) return;
  // It records its own outcome: accepted now, or before by a run that ended
  // before it was marked, the issue document is marked synchronised.
  const BuildResult r = SendRequests(ctx, side, nullptr);
  if (r.held) left_out(r.err.text());
}

}  // namespace

BuildResult SendPlan(const Context& ctx, const Plan& plan, ReadAhead* ahead) {
  if (!plan.err.ok()) return {plan.record_id, plan.err};
  BuildResult result = SendRequests(ctx, plan, ahead);
  if (!result.err.ok() || !plan.issue_side) return result;
  // The transfer is accepted: that goes to the ledger before the issue side
  // is sent, so that a process ended meanwhile still writes the transfer
  // back at the next start. Its write-back itself follows the issue side.
  const LedgerRequest& transfer = plan.requests.front().id;
  if (base::Error err = ctx.outcomes.Decided(transfer.table, plan.record_id, transfer.key);
      !err.ok()) {
    return {plan.record_id, err};
  }
  SendIssueSide(ctx, *plan.issue_side);
  return result;
}

}  // namespace synceas
