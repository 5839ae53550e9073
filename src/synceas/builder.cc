#include "synceas/builder.h"

#include <unistd.h>

#include <string>

#include "base/text.h"
#include "db/catalogue.h"
#include "erp/bill_import.h"
#include "erp/login.h"
#include "logging/log_file.h"

namespace synceas {

base::Result<db::RowSet> ReadDocument(std::string_view who, std::string_view sqlname,
                                      const db::Arg& key, db::Engine* engine) {
  auto rows = db::RunNamed(sqlname, key, engine);
  // The row count decides before the error: a missing statement, a failed
  // one and one that finds nothing all end here alike.
  if (!rows.ok() || rows->empty()) {
    logging::Error({std::string(who) + " select len is 0", 0});
    return base::Error(std::string(kEmptyResult));
  }
  return rows;
}

base::Result<std::string> AskBrokerSession() {
  std::string reply = erp::AskSessionId();
  if (!erp::UsableSessionId(reply)) return base::Error(std::string(kLoginFailed));
  return reply;
}

base::Error SendBills(const std::string& session_id, const std::string& json,
                      std::string_view bill_type) {
  base::Error err = erp::EASWebServicInsertPartsuselaid(session_id, json, bill_type);
  if (!err.ok()) logging::Error({"EASWebServicInsertPartsuselaid", err});
  return err;
}

void PrintLine(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line).push_back('\n');
  (void)base::WriteAll(STDOUT_FILENO, out);
}

}  // namespace synceas
