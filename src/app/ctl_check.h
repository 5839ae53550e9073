#pragma once

// `easyncctl check`: whether the configuration works, without sending
// anything. One line per check on standard output, "OK <what>" or
// "FAIL <what>: <reason>", secrets masked.

#include <functional>
#include <string>
#include <string_view>

#include "base/sink.h"
#include "config/settings.h"
#include "db/engine.h"
#include "erp/login.h"

namespace app {

// What the checks use, handed in by main.
struct CheckInput {
  db::Engine* database = nullptr;  // the raw-SQL engine of [database] (app.ini)
  std::string database_text;       // its connection text (masked before any output)
  std::string orm_text;            // db.dsn of conf.toml, the batch's selection connection
  bool erp = true;                 // false: the ERP logins are not tried (--no-erp)
  // Logs in at `url` as the program does: "" is EasUrl as the session broker
  // logs in, otherwise the direct login of material synchronisation.
  std::function<erp::LoginResult(std::string_view url)> login;
};

// Runs the checks in this order and writes one line for each on sink's
// standard output:
//  - connection [database] and connection db.dsn: each connects and answers,
//    and the line says whether it is encrypted;
//  - db.dsn option <name>: a FAIL for each option of db.dsn nothing acts on;
//  - table Parts through db.dsn: every column of the batch's selection;
//  - table parts, each document table of the kind table, apisql through
//    [database]: the columns easync reads and writes (id, issync, msg; useForm
//    of the returns; sqlname, sqlstr, params);
//  - statement <sqlname> for each name of the kind table: found in apisql,
//    exactly one "?" outside quotes and comments, prepares on the server
//    (nothing executed), and its result columns include every column its
//    builders read (names compared with their case, as the builders read);
//  - ERP login at EasUrl, and at EasUrlTem when set (unless in.erp is false).
// Checks that need a connection that failed are left out. Returns kExitOk
// when every check passed, kExitFailed otherwise (base/exit_status.h).
int RunCheck(const CheckInput& in, const config::Server& server, base::Sink& sink);

}  // namespace app
