#include "synceas/builder.h"

#include <string>

#include "db/catalogue.h"
#include "erp/login.h"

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

}  // namespace synceas
