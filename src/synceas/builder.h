#pragma once

// What the bill builders share: the outcome they hand the dispatcher, reading
// a document through its named statement, and asking for a session id.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "db/engine.h"
#include "db/row_set.h"
#include "synceas/context.h"

namespace synceas {

// A builder's outcome: the key of the record written back (the `id` of the
// document's first row, or the material's own key; "" when the builder failed
// before reading it) and the error, if any.
struct BuildResult {
  db::Arg record_id = std::string();
  base::Error err;

  bool has_record() const {
    const auto* text = std::get_if<std::string>(&record_id);
    return text == nullptr || !text->empty();
  }
};

inline constexpr std::string_view kEmptyResult = "查询结果为空";
inline constexpr std::string_view kLoginFailed = "eas登录失败";

// Reads a document: runs the named statement `sqlname` with `key`. With no
// rows (whatever the reason) it logs ERROR "<who> select len is 0", 0 and
// fails with "查询结果为空". `who` names the builder in the log line.
base::Result<db::RowSet> ReadDocument(db::Engine& engine, std::string_view who,
                                      std::string_view sqlname, const db::Arg& key);

// One request to the session broker. Fails with "eas登录失败" when the reply
// is not a usable session id (followed by ",sessionid:" and the reply when
// `name_reply`); nothing is logged.
base::Result<std::string> AskBrokerSession(const Context& ctx, bool name_reply = false);

// Sends bills through the bill import; a failure is logged at ERROR with
// "EASWebServicInsertPartsuselaid" and returned.
base::Error SendBills(const Context& ctx, const std::string& session_id, const std::string& json,
                      std::string_view bill_type);

}  // namespace synceas
