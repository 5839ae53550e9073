#pragma once

// `easyncctl check`: whether the configuration works, without sending
// anything. One line per check on standard output, "OK <what>" or
// "FAIL <what>: <reason>", secrets masked.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sink.h"
#include "config/settings.h"
#include "db/engine.h"
#include "erp/login.h"

namespace app {

// The lines of a check, each "OK <what>", "FAIL <what>: <reason>" or
// "WARN <what>: <reason>" (a warning does not fail the check). Written as
// they come, or with `json` collected and written by Finish as one object:
// {"ok": bool, "checks": [{"check": what, "status": "ok"|"fail"|"warn",
// "reason": text (not for ok)}, ...]}.
class CheckReport {
 public:
  CheckReport(base::Sink& sink, bool json) : sink_(sink), json_(json) {}
  // OK when `err` is success, FAIL with its text otherwise.
  void Line(std::string_view what, const base::Error& err);
  void Warn(std::string_view what, std::string_view reason);
  // Writes the JSON object (in JSON mode); kExitOk when nothing failed,
  // kExitFailed otherwise (base/exit_status.h).
  int Finish();
  bool failed() const { return failed_ > 0; }

 private:
  struct Entry {
    std::string status;
    std::string what;
    std::string reason;
  };
  void Add(std::string_view status, std::string_view what, std::string_view reason);

  base::Sink& sink_;
  bool json_;
  int failed_ = 0;
  std::vector<Entry> entries_;
};

// What the checks use, handed in by main.
struct CheckInput {
  db::Engine* database = nullptr;  // the raw-SQL engine of [database] (app.ini)
  std::string database_text;       // its connection text (masked before any output)
  std::string orm_text;            // db.dsn of conf.toml, the batch's selection connection
  std::string metrics_path;        // the metrics file's path; "" when none is set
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
//  - same database: both connections reach one server and database;
//  - table Parts through db.dsn: every column of the batch's selection; when
//    only `parts` exists, the cause (names compared with case) and the ways out;
//  - table parts, each document table of the kind table, apisql through
//    [database]: the columns easync reads and writes (id, issync, msg; useForm
//    of the returns; sqlname, sqlstr, params);
//  - write-back <table> for each table written: both write-back statements
//    prepare (the server checks privileges then), else the missing privilege
//    and the GRANT that gives it;
//  - statement <sqlname> for each name of the kind table: found in apisql,
//    exactly one "?" outside quotes and comments, prepares on the server
//    (nothing executed), and its result columns include every column its
//    builders read (names compared with their case, as the builders read);
//  - metrics directory: when a metrics file is set, its directory is writable;
//  - ERP login at EasUrl, and at EasUrlTem when set (unless in.erp is false).
// Checks that need a connection that failed are left out. Returns
// report.Finish().
int RunCheck(const CheckInput& in, const config::Server& server, CheckReport& report);

}  // namespace app
