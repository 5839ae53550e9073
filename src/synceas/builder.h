#pragma once

// What the builders share: reading a document through its named statement,
// asking for a session id, and sending a request under the journal.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "db/engine.h"
#include "db/row_set.h"
#include "erp/http_post.h"
#include "logging/log.h"
#include "synceas/context.h"
#include "synceas/journal.h"
#include "synceas/outcome.h"

namespace synceas {

inline constexpr std::string_view kEmptyResult = "查询结果为空";
inline constexpr std::string_view kLoginFailed = "eas登录失败";

// Reads a document: runs the named statement `sqlname` with `key`, bound as
// a text. With no rows (whatever the reason) it logs ERROR "<who> select len
// is 0", 0 and fails with "查询结果为空"; a database error is logged first
// as the cause. `who` names the builder in the log line.
base::Result<db::RowSet> ReadDocument(db::Engine& engine, logging::Log& log, std::string_view who,
                                      std::string_view sqlname, std::string_view key);

// One request to the session broker. Fails with "eas登录失败" when the reply
// is not a usable session id (followed by ",sessionid:" and the reply when
// `name_reply`); nothing is logged.
base::Result<std::string> AskBrokerSession(const Context& ctx, bool name_reply = false);

// What became of one request.
struct Sent {
  base::Error err;
  erp::Delivery delivery = erp::Delivery::kNotSent;
};

// Sends `json` through the bill import with `bill`'s bill type, under the
// journal: a request the ERP accepted for this document before is left out
// (a line on standard output says so; success); otherwise its journal line
// is written first (a journal that cannot be written stops it: nothing is
// sent) and settled after. A failure is logged at ERROR with
// "EASWebServicInsertPartsuselaid" and returned.
Sent SendBills(const Context& ctx, const std::string& session_id, const std::string& json,
               const JournalBill& bill);

// The request of a document for the journal: `numbers` joined by ",".
JournalBill BillOf(std::string_view table, std::string_view key, std::string_view bill_type,
                   std::initializer_list<std::string_view> numbers);

}  // namespace synceas
