#include "synceas/builder.h"

#include <array>
#include <string>

#include "db/catalogue.h"
#include "erp/bill_import.h"
#include "erp/login.h"
#include "synceas/record_line.h"

namespace synceas {

base::Result<db::RowSet> ReadDocument(db::Engine& engine, logging::Log& log, std::string_view who,
                                      std::string_view sqlname, std::string_view key) {
  auto rows = db::RunNamed(engine, log, sqlname, db::Arg(std::string(key)));
  // The row count decides before the error: a missing statement, a failed
  // one and one that finds nothing all end here alike.
  if (!rows.ok() || rows->empty()) {
    log.Error({std::string(who) + " select len is 0", 0});
    return base::Error(std::string(kEmptyResult));
  }
  return rows;
}

base::Result<std::string> AskBrokerSession(const Context& ctx, bool name_reply) {
  std::string reply = ctx.erp.AskSessionId();
  if (erp::UsableSessionId(reply)) return reply;
  std::string text(kLoginFailed);
  if (name_reply) text += ",sessionid:" + reply;
  return base::Error(std::move(text));
}

Sent SendBills(const Context& ctx, const std::string& session_id, const std::string& json,
               const JournalBill& bill) {
  if (ctx.outcomes.AcceptedBefore(bill)) {
    ctx.out.Out("left out, accepted by the ERP before: " + DescribeRequest(bill));
    ctx.log.Info({"left out, accepted by the ERP before:", DescribeRequest(bill)});
    return {{}, erp::Delivery::kVerdict};
  }
  if (base::Error err = ctx.outcomes.BeforeRequest(bill); !err.ok()) return {err};
  Sent sent;
  sent.err = erp::EASWebServicInsertPartsuselaid(ctx.erp, session_id, json, bill.bill_type,
                                                 &sent.delivery);
  ctx.outcomes.AfterRequest(bill, sent.delivery, sent.err.ok());
  if (!sent.err.ok()) ctx.log.Error({"EASWebServicInsertPartsuselaid", sent.err});
  return sent;
}

JournalBill BillOf(std::string_view table, std::string_view key, std::string_view bill_type,
                   std::initializer_list<std::string_view> numbers) {
  JournalBill b{std::string(table), CanonicalKey(key), std::string(bill_type), {}};
  for (const std::string_view n : numbers) {
    if (!b.numbers.empty()) b.numbers.push_back(',');
    b.numbers.append(n);
  }
  return b;
}

}  // namespace synceas
