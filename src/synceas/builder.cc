#include "synceas/builder.h"

#include <string>

#include "db/catalogue.h"
#include "erp/bill_import.h"
#include "erp/login.h"
#include "logging/log_file.h"

namespace synceas {

base::Result<db::RowSet> ReadDocument(db::Engine& engine, std::string_view who,
                                      std::string_view sqlname, const db::Arg& key) {
  auto rows = db::RunNamed(engine, sqlname, key);
  // The row count decides before the error: a missing statement, a failed
  // one and one that finds nothing all end here alike.
  if (!rows.ok() || rows->empty()) {
    logging::Error({std::string(who) + " select len is 0", 0});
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

base::Error SendBills(const Context& ctx, const std::string& session_id, const std::string& json,
                      std::string_view bill_type) {
  base::Error err = erp::EASWebServicInsertPartsuselaid(ctx.erp, session_id, json, bill_type);
  if (!err.ok()) logging::Error({"EASWebServicInsertPartsuselaid", err});
  return err;
}

}  // namespace synceas
