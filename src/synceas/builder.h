#pragma once

// What the bill builders share: the outcome they hand the dispatcher, reading
// a document through its named statement, and asking for a session id.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "db/engine.h"
#include "db/row_set.h"

namespace synceas {

// A builder's outcome: the document's record id (the `id` of its first row,
// empty when the builder failed before reading it) and the error, if any.
struct BuildResult {
  std::string record_id;
  base::Error err;
};

inline constexpr std::string_view kEmptyResult = "查询结果为空";
inline constexpr std::string_view kLoginFailed = "eas登录失败";

// Reads a document: runs the named statement `sqlname` with `key` on
// `engine` (the process-wide engine when null). With no rows (whatever the
// reason) it logs ERROR "<who> select len is 0", 0 and fails with
// "查询结果为空". `who` names the builder in the log line.
base::Result<db::RowSet> ReadDocument(std::string_view who, std::string_view sqlname,
                                      const db::Arg& key, db::Engine* engine = nullptr);

// One request to the session broker. Fails with "eas登录失败" when the reply
// is not a usable session id; nothing is logged.
base::Result<std::string> AskBrokerSession();

// Sends bills through the bill import; a failure is logged at ERROR with
// "EASWebServicInsertPartsuselaid" and returned.
base::Error SendBills(const std::string& session_id, const std::string& json,
                      std::string_view bill_type);

// Writes one line (a line feed is added) on standard output in one write.
void PrintLine(std::string_view line);

}  // namespace synceas
