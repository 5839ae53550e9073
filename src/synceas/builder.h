#pragma once

// What the planners share: reading a document through its named statement;
// and what the sender uses to ask for a session id.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "db/engine.h"
#include "db/row_set.h"
#include "logging/log.h"
#include "synceas/context.h"
#include "synceas/plan.h"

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

}  // namespace synceas
