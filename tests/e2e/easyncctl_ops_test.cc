// The operators' commands of the built easyncctl, staged with its own conf/,
// against the demo's schema, data and statements on the real MariaDB and the
// loopback ERP: what they print, what they send and what they leave behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fake_erp.h"
#include "tests/support/mariadb.h"
#include "tests/support/run_program.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ProgramRun;
using testsupport::RecordedRequest;

// Drives check, preview, sync, pending and version of a staged easyncctl and compares three
// things: what it prints, what the loopback ERP recorded, and what the tables and the log hold
// afterwards. SetUp leaves a healthy installation with an ERP that accepts everything; each test
// then breaks or changes one part by SQL, by new settings or by another ERP answer. Documents and
// requests pile up within a test, so cases that share a fixture must mend the schema or clear the
// ERP before the next one.
constexpr const char* kOpsErpPassword = "erp#Secret&1";

// Binds one demo schema, one loopback ERP and one program directory together through the settings
// that WriteConf writes. A test that changes the settings calls it again, and the next run of the
// program reads the new files.
class EasyncctlOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto schema = testsupport::TestSchema::Create(
        "ctlops", testsupport::DemoFile("schema.sql") + testsupport::DemoFile("data.sql") +
                      testsupport::DemoFile("apisql.sql"));
    ASSERT_TRUE(schema.ok()) << schema.error().text();
    schema_ = std::move(*schema);
    // Login, bills and materials each have their own path and need their own answer. All three
    // accept here, so a test only replaces the one it wants to fail.
    erp_.SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                   testsupport::LoginAnswer("SESSION-OPS-1"));
    erp_.SetAnswer(std::string(testsupport::kErpBillPath), 200,
                   testsupport::ImportBillAnswer(R"({"status":"0"})"));
    erp_.SetAnswer(std::string(testsupport::kErpMaterialPath), 200,
                   testsupport::SynMaterialAnswer(R"({"success":"1"})"));
    program_ = testsupport::StageProgram("easyncctl", dir_.path());
    // Has to come after the schema is made, because the settings contain its name, account and
    // address.
    WriteConf(schema_->server().password);
  }

  // The configuration; `app_extra` and `server_extra` are more lines of [app] and [server].
  void WriteConf(const std::string& db_password, const std::string& app_extra = "",
                 const std::string& server_extra = "") {
    // `db_password` reaches only the [database] section. db.dsn is taken from the schema as it is,
    // so a wrong password breaks one of the two connections and leaves the other working.
    const auto& s = schema_->server();
    // Both passwords stand between backquotes; the ERP password contains a "#" that would
    // otherwise start a comment. The extra lines are put before the next section header so that
    // they land in [app] and [server], and each must end with a newline.
    testsupport::WriteFile(
        dir_.path() + "conf/app.ini",
        "[app]\nRuntimeRootPath = runtime/\nLogSavePath = logs/\nLogSaveName = log\n"
        "LogFileExt = log\nTimeFormat = 20060102\n" +
            app_extra + "[server]\nEasName = alice\nEasPassword = `" + kOpsErpPassword +
            "`\nEasUrl = " + erp_.base_url() + "\n" + server_extra + "[database]\nUser = " +
            s.user + "\nPassword = `" + db_password + "`\nHost = " + s.host + ":" +
            std::to_string(s.port) + "\nName = " + schema_->name() + "\n");
    testsupport::WriteFile(dir_.path() + "conf/conf.toml",
                           "[db]\ndsn = \"" + schema_->Dsn() + "\"\n");
  }

  // Runs easyncctl; no configured password may appear in anything it printed.
  ProgramRun Ctl(const std::vector<std::string>& args) {
    // The run is returned even when a password was found, because EXPECT does not stop. Only the
    // right passwords are looked for here; a test that configures a wrong one has to look for it
    // by itself.
    ProgramRun run = testsupport::RunProgram(program_, args);
    for (const std::string& secret : {std::string(kOpsErpPassword), schema_->server().password}) {
      EXPECT_THAT(run.out, Not(HasSubstr(secret))) << "password on standard output";
      EXPECT_THAT(run.err, Not(HasSubstr(secret))) << "password on standard error";
    }
    return run;
  }

  // A failed ASSERT returns from this helper only, so the calling test is marked failed but
  // carries on with its next line.
  void Exec(const std::string& sql) {
    const base::Error err = schema_->Exec(sql);
    ASSERT_TRUE(err.ok()) << err.text();
  }
  // ASSERT needs a function that returns void, so a failed query is recorded with EXPECT and gives
  // an empty result.
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    auto rows = schema_->Select(sql);
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    return rows.ok() ? *rows : std::vector<std::vector<std::string>>{};
  }

  // Declared first and therefore destroyed last, after the schema and the ERP.
  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::TestSchema> schema_;
  testsupport::FakeErp erp_;
  std::string program_;
};

TEST_F(EasyncctlOpsTest, CheckPassesOnAHealthyInstallation) {
  const ProgramRun run = Ctl({"check"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::string> lines = testsupport::Lines(run.out);
  // Two connections, the same database for both, Parts through db.dsn, six
  // tables and apisql, the write-backs of six tables, five statements, one
  // ERP login.
  ASSERT_EQ(lines.size(), 23u) << run.out;
  // The test starts from the first character, so one FAIL or WARN among the 23 lines is enough to
  // fail it.
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("OK ", 0), 0u) << line;
  EXPECT_THAT(run.out, HasSubstr("OK connection [database] of conf/app.ini " +
                                 schema_->server().user + ":******@tcp("));
  EXPECT_THAT(run.out, HasSubstr("OK statement syncEASPpartuse\n"));
  EXPECT_THAT(run.out, HasSubstr("OK ERP login at EasUrl " + erp_.base_url() + "\n"));
  // Nothing was sent: one login, no bill, no material.
  ASSERT_EQ(erp_.requests().size(), 1u);
  // The login is the only request a check makes, so checking a live installation sends no
  // document.
  EXPECT_EQ(erp_.requests()[0].path, testsupport::kErpLoginPath);

  const ProgramRun quiet = Ctl({"check", "--no-erp"});
  EXPECT_EQ(quiet.status, 0) << quiet.out;
  // One line fewer than the 23 above, as only the login check falls away. The ERP's request count
  // stays at 1 from the first run.
  EXPECT_EQ(testsupport::Lines(quiet.out).size(), 22u);
  EXPECT_THAT(quiet.out, Not(HasSubstr("ERP")));
  EXPECT_EQ(erp_.requests().size(), 1u);
}

TEST_F(EasyncctlOpsTest, CheckNamesTheCauseOfEachFault) {
  // Running the demo's statements again is enough to undo a fault in the catalogue rows. A fault
  // in a table's columns needs an `undo` of its own.
  const std::string restore = testsupport::DemoFile("apisql.sql");
  struct Case {
    const char* name;
    std::string fault;      // SQL that breaks something
    std::string expected;   // the FAIL line, or its beginning
    std::string undo = {};  // SQL that mends it; "": the demo's statements again
    int fails = 1;          // FAIL lines in all
  } cases[] = {
      {"missing catalogue row", "DELETE FROM apisql WHERE sqlname = 'syncEASPPartRefund'",
       "FAIL statement syncEASPPartRefund: apisql has no statement named syncEASPPartRefund\n"},
      {"two marks",
       "UPDATE apisql SET sqlstr = REPLACE(sqlstr, 'WHERE p.id = ?', "
       "'WHERE p.id = ? OR p.partCode = ?') WHERE sqlname = 'syncEASParts'",
       "FAIL statement syncEASParts: 2 \"?\" marks outside quotes and comments; it must have "
       "exactly 1, the document key\n"},
      {"column a builder reads",
       "UPDATE apisql SET sqlstr = REPLACE(sqlstr, 'CAST(u.bizDate AS CHAR) AS BizDate1,', '') "
       "WHERE sqlname = 'syncEASPpartuse'",
       "FAIL statement syncEASPpartuse: the result lacks BizDate1 (read by the issue bill "
       "builder); BizDate1 (read by the transfer-issue bill builder)\n"},
      {"column in another case",
       "UPDATE apisql SET sqlstr = REPLACE(sqlstr, 'AS Qty', 'AS qty') "
       "WHERE sqlname = 'syncEASPPartRefund'",
       "FAIL statement syncEASPPartRefund: the result lacks Qty (the result has qty; names are "
       "read with their case) (read by the receipt bill builder)\n"},
      {"statement that does not prepare",
       "UPDATE apisql SET sqlstr = REPLACE(sqlstr, 'q.remark', 'q.remarks') "
       "WHERE sqlname = 'syncEASPpartquit'",
       "FAIL statement syncEASPpartquit: it does not prepare: Error 1054 (42S22): Unknown column "
       "'q.remarks'"},
      // The write-back of msg cannot prepare either.
      {"table without its columns", "ALTER TABLE bigpartquit DROP COLUMN useForm, DROP COLUMN msg",
       "FAIL table bigpartquit: lacks column(s) msg, useForm\n",
       "ALTER TABLE bigpartquit ADD COLUMN useForm BIGINT, ADD COLUMN msg TEXT", 2},
  };
  // Each round breaks one thing, checks it and mends it. Without the mending, the faults would add
  // up and the count of FAIL lines would be wrong from the second case on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec(c.fault);
    const ProgramRun run = Ctl({"check", "--no-erp"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out, HasSubstr(c.expected));
    // Every other check still passed.
    int failed = 0;
    for (const std::string& line : testsupport::Lines(run.out))
      failed += line.rfind("FAIL ", 0) == 0;
    // A column that two builders miss is still one FAIL line. The dropped columns give two, one
    // for the table and one for its write-back.
    EXPECT_EQ(failed, c.fails) << run.out;
    Exec(c.undo.empty() ? restore : c.undo);
  }
}

TEST_F(EasyncctlOpsTest, CheckReportsAWrongDatabasePasswordMasked) {
  // The "#" in this password would be cut off without the backquotes that WriteConf puts around
  // it.
  WriteConf("wrong#Password9");
  const ProgramRun run = Ctl({"check", "--no-erp"});
  EXPECT_EQ(run.status, 1);
  // The account is shown and the password is replaced by a fixed mask, so a refused connection can
  // be traced without revealing what was tried.
  EXPECT_THAT(run.out, HasSubstr("FAIL connection [database] of conf/app.ini " +
                                 schema_->server().user + ":******@tcp("));
  EXPECT_THAT(run.out, HasSubstr("Error 1045 (28000): Access denied"));
  // Ctl looks for the schema's real password and not for this one, so the wrong password is
  // checked here on both streams.
  EXPECT_THAT(run.out, Not(HasSubstr("wrong#Password9")));
  EXPECT_THAT(run.err, Not(HasSubstr("wrong#Password9")));
  // The other connection still answers; what needs [database] is left out.
  EXPECT_THAT(run.out, HasSubstr("OK connection db.dsn of conf/conf.toml"));
  EXPECT_THAT(run.out, HasSubstr("OK table Parts through db.dsn\n"));
  // The statements are read from apisql through [database]. With that connection down they are
  // left out instead of being listed as further failures.
  EXPECT_THAT(run.out, Not(HasSubstr("statement")));
}

TEST_F(EasyncctlOpsTest, CheckReportsARefusedErpLogin) {
  // The ERP refuses with a SOAP fault under HTTP status 500. The check must turn that into a
  // sentence about the login, as the expected line shows.
  erp_.SetAnswer(std::string(testsupport::kErpLoginPath), 500,
                 testsupport::SoapFault("invalid user or password"));
  testsupport::FakeErp other;  // EasUrlTem: nothing answers its login path
  // The middle argument stays empty because the extra line belongs to [server], not [app].
  WriteConf(schema_->server().password, "", "EasUrlTem = " + other.base_url() + "\n");
  const ProgramRun run = Ctl({"check"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("FAIL ERP login at EasUrl " + erp_.base_url() +
                                 ": the answer holds no usable session id: the ERP refused the "
                                 "login\n"));
  // A refusal at the first address does not end the check, and the second address gets its own
  // line. The text after the colon is left open, as it depends on how an ERP with no prepared
  // answer replies.
  EXPECT_THAT(run.out, HasSubstr("FAIL ERP login at EasUrlTem " + other.base_url() + ": "));
}

// The JSON payloads (and bill types) the loopback ERP received, in order.
struct Sent {
  std::string bill_type;  // "" for a material
  std::string json;
};
// Goes by the request path, so logins are dropped and the order of the documents is kept. Bills
// and materials carry their JSON in differently named elements, which is why the two cases are
// read apart.
std::vector<Sent> SentPayloads(const std::vector<RecordedRequest>& requests) {
  std::vector<Sent> sent;
  for (const RecordedRequest& r : requests) {
    if (r.path == testsupport::kErpBillPath) {
      sent.push_back({testsupport::ElementText(r.body, "billType"),
                      testsupport::ElementText(r.body, "billDataJSON")});
    } else if (r.path == testsupport::kErpMaterialPath) {
      sent.push_back({"", testsupport::ElementText(r.body, "request")});
    }
  }
  return sent;
}

// The requests a preview printed: each request line's bill type ("" for a
// material) and the JSON line after it.
std::vector<Sent> PreviewedPayloads(const std::string& out) {
  std::vector<Sent> sent;
  const std::vector<std::string> lines = testsupport::Lines(out);
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    // A request line starts with its count, as in "1/1 material BRG-6205-2RS": the slash at index
    // 1 comes before the first space at index 3. The extra ++i steps over the JSON line, so its
    // text is never taken for a request line.
    if (line.find(" material ") != std::string::npos && line.find('/') < line.find(' ')) {
      sent.push_back({"", lines[++i]});
    } else if (line.find(" bill type ") != std::string::npos) {
      // " bill type " is 11 characters long. In "1/2 bill type 006: bills ..." it is found at
      // index 3, so the type starts at 14; the colon is at 17, and the 3 characters between them
      // are "006".
      const std::size_t at = line.find(" bill type ") + 11;
      sent.push_back({line.substr(at, line.find(':', at) - at), lines[++i]});
    }
  }
  return sent;
}

// Lets googletest compare whole vectors of Sent, so a difference in number, order, bill type or
// JSON text fails the test.
bool operator==(const Sent& a, const Sent& b) {
  return a.bill_type == b.bill_type && a.json == b.json;
}
// googletest finds this by argument-dependent lookup and uses it to show the payloads when a
// comparison fails.
void PrintTo(const Sent& s, std::ostream* os) { *os << "[" << s.bill_type << "] " << s.json; }

TEST_F(EasyncctlOpsTest, PreviewPrintsWhatSyncThenSends) {
  // Takes a snapshot of the columns a sync writes back. COALESCE keeps a NULL msg apart from an
  // empty one, and the ORDER BY covers the whole union, so two snapshots can be compared row by
  // row.
  const std::string tables =
      "SELECT 'use', id, issync, COALESCE(msg, 'NULL') FROM bigpartUse UNION ALL "
      "SELECT 'transfer', id, issync, COALESCE(msg, 'NULL') FROM bigparttransfer UNION ALL "
      "SELECT 'quit', id, issync, COALESCE(msg, 'NULL') FROM bigpartquit UNION ALL "
      "SELECT 'parts', id, issync, COALESCE(msg, 'NULL') FROM parts ORDER BY 1, 2";
  // The rows name different records on purpose: a sync marks its document as synchronised, and a
  // second sync of the same one would be refused without --force.
  struct Case {
    std::vector<std::string> args;  // after "preview" / "sync"
    std::string heading;
    std::vector<std::string> request_lines;
  } cases[] = {
      // An issue with zero-stock lines: two receipts first, then the issue bill.
      {{"2", "2001"},
       "kind 2 (issue), key 2001: record 2001 of bigpartUse",
       {"1/2 bill type 006: bills LY20240508-003-RK, LY20240508-003-RK-1",
        "2/2 bill type 100: bill LY20240508-003 (after the receipts are accepted)"}},
      // A transfer, then its issue side.
      {{"6", "6001"},
       "kind 6 (transfer), key 6001: record 6001 of bigparttransfer",
       {"1/2 bill type 008: bill DB20240515-001",
        "2/2 bill type 009: bill DB20240515-001-CK (after the transfer is accepted)"}},
      // A return by its issue form: the lookup picks 3001.
      {{"3", "2001"},
       "kind 3 (return, by its issue form), key 2001, read as 3001: record 3001 of bigpartquit",
       {"1/1 bill type 100: bill TL20240510-001"}},
      {{"5", "101"},
       "kind 5 (spare-part master (material)), key 101: record 101 of parts",
       {"1/1 material BRG-6205-2RS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // Drops the requests of the previous case, so that the preview can be shown to have sent none.
    // The answers are set again afterwards.
    erp_.Clear();
    erp_.SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                   testsupport::LoginAnswer("SESSION-OPS-1"));
    erp_.SetAnswer(std::string(testsupport::kErpBillPath), 200,
                   testsupport::ImportBillAnswer(R"({"status":"0"})"));
    erp_.SetAnswer(std::string(testsupport::kErpMaterialPath), 200,
                   testsupport::SynMaterialAnswer(R"({"success":"1"})"));
    const auto before = Rows(tables);
    std::vector<std::string> args{"preview"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun preview = Ctl(args);
    ASSERT_EQ(preview.status, 0) << preview.err;
    const std::vector<std::string> lines = testsupport::Lines(preview.out);
    // The heading plus two lines for each request, the description and its JSON: two requests make
    // 1 + 2 * 2 = 5 lines. The descriptions are then at the odd indexes 1 and 3.
    ASSERT_EQ(lines.size(), 1 + 2 * c.request_lines.size()) << preview.out;
    EXPECT_EQ(lines[0], c.heading);
    for (std::size_t i = 0; i < c.request_lines.size(); ++i) {
      EXPECT_EQ(lines[1 + 2 * i], c.request_lines[i]);
    }
    // Nothing was asked of the ERP and nothing changed in the tables.
    EXPECT_TRUE(erp_.requests().empty());
    EXPECT_EQ(Rows(tables), before);

    // The same arguments are used for both commands, so any difference in the payloads comes from
    // the commands and not from the input.
    args[0] = "sync";
    const ProgramRun sync = Ctl(args);
    ASSERT_EQ(sync.status, 0) << sync.err;
    // Compares text with text and in order, so a preview that formatted a number differently, or
    // listed the bills in another order than sync sends them, would fail.
    EXPECT_EQ(SentPayloads(erp_.requests()), PreviewedPayloads(preview.out));
    EXPECT_NE(Rows(tables), before);  // sync did write back
  }
}

TEST_F(EasyncctlOpsTest, PreviewFailsWithTheReasonAndTheCause) {
  const ProgramRun missing = Ctl({"preview", "2", "9999"});
  EXPECT_EQ(missing.status, 1);
  // A failed preview prints nothing on standard output, so a script reading it never takes half a
  // result for a request.
  EXPECT_EQ(missing.out, "");
  EXPECT_THAT(missing.err, HasSubstr("查询结果为空\n"));

  const ProgramRun unknown = Ctl({"preview", "8", "2001"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, HasSubstr("未知处理类型\n"));

  // A broken statement: the reason stays the builders' text, and the
  // database's own error reaches standard error (and the log file).
  Exec(
      "UPDATE apisql SET sqlstr = REPLACE(sqlstr, 'q.remark', 'q.remarks') "
      "WHERE sqlname = 'syncEASPpartquit'");
  // The broken statement belongs to returns, hence a kind and a key that lead to record 3002 of
  // bigpartquit.
  const ProgramRun broken = Ctl({"preview", "10", "3002"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_THAT(broken.err, HasSubstr("查询结果为空\n"));
  EXPECT_THAT(broken.err, HasSubstr("[RunNamed syncEASPpartquit: Error 1054 (42S22): Unknown "
                                    "column 'q.remarks' in "));
  // Holds for all three previews above, as the ERP was not cleared between them.
  EXPECT_TRUE(erp_.requests().empty());
}

TEST_F(EasyncctlOpsTest, CausesOfAFailedReadReachTheLogAndStandardError) {
  // Kind 5 reads as the batch reads each record, and writes msg back.
  struct Case {
    const char* name;
    std::string fault;
    std::string cause;
  } cases[] = {
      {"broken statement",
       "UPDATE apisql SET sqlstr = REPLACE(sqlstr, 'p.category2', 'p.category22') "
       "WHERE sqlname = 'syncEASParts'",
       "[RunNamed syncEASParts: Error 1054 (42S22): Unknown column 'p.category22' in "},
      {"missing statement", "DELETE FROM apisql WHERE sqlname = 'syncEASParts'",
       "[RunNamed apisql has no statement named syncEASParts]"},
      {"unreadable catalogue", "ALTER TABLE apisql DROP COLUMN params",
       "[RunNamed apisql lookup of syncEASParts: Error 1054 (42S22): Unknown column 'params' in "},
  };
  const std::string schema = testsupport::DemoFile("schema.sql");
  // One mend for all three faults. The last one drops a column, so the table itself has to be made
  // again before its rows. Everything from its CREATE TABLE to the end of schema.sql is run, so
  // the table has to stay last in that file or later statements would run a second time.
  const std::string catalogue = "DROP TABLE apisql; " +
                                schema.substr(schema.find("CREATE TABLE apisql")) +
                                testsupport::DemoFile("apisql.sql");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec(c.fault);
    const ProgramRun run = Ctl({"sync", "5", "101"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(c.cause));
    EXPECT_THAT(run.err, HasSubstr("查询结果为空\n"));
    // The record's msg keeps the builders' text; the cause is in the log file.
    EXPECT_EQ(Rows("SELECT msg FROM parts WHERE id = 101"),
              (std::vector<std::vector<std::string>>{{"查询结果为空"}}));
    // The log still holds the lines of the earlier cases. Each case's cause is a different text,
    // so finding it proves that this case logged it.
    const std::string log = testsupport::ReadFilesIn(dir_.path() + "runtime/logs");
    EXPECT_THAT(log, HasSubstr("[ERROR][catalogue.cc:"));
    EXPECT_THAT(log, HasSubstr(c.cause));
    Exec(catalogue);
  }
}

TEST_F(EasyncctlOpsTest, PendingCountsWhatIsWaiting) {
  // Only rows 1 to 3 are selected: open, not a draft and with a failure text. Rows 4 and 5 have an
  // empty or NULL msg, 6 has statue 0 and 7 is synchronised. Of the three, row 1 can be sent,
  // while rows 2 and 3 are skipped because an empty and a NULL unit count alike.
  Exec(R"SQL(DELETE FROM parts;
INSERT INTO parts (id, partCode, name, unit, msg, statue, issync) VALUES
  (1, 'P-1', 'sent', 'PCS', 'e', 1, 0),
  (2, 'P-2', 'empty unit', '', 'e', 1, 0),
  (3, 'P-3', 'no unit', NULL, 'e', 1, 0),
  (4, 'P-4', 'never failed', 'PCS', '', 1, 0),
  (5, 'P-5', 'never tried', 'PCS', NULL, 1, 0),
  (6, 'P-6', 'draft', 'PCS', 'e', 0, 0),
  (7, 'P-7', 'synchronised', 'PCS', 'e', 1, 1);
UPDATE bigpartUse SET msg = '物料不存在' WHERE id = 2001;
UPDATE bigpartquit SET issync = 1, msg = 'old' WHERE id = 3002;
UPDATE bigpartquit SET msg = '' WHERE id = 3001)SQL");
  const ProgramRun text = Ctl({"pending"});
  ASSERT_EQ(text.status, 0) << text.err;
  // bigpartUse has two open rows and only 2001 has a failure text. In bigpartquit the old text of
  // 3002 does not count because that row is synchronised, and the empty msg of 3001 is no failure,
  // which leaves 1 and 0.
  EXPECT_EQ(text.out,
            "batch: 3 selected, 1 to send, 2 skipped (empty unit)\n"
            "bigpartlaid: 1 unsynchronised, 0 with a failure text\n"
            "bigpartUse: 2 unsynchronised, 1 with a failure text\n"
            "bigpartquit: 1 unsynchronised, 0 with a failure text\n"
            "bigPartRefund: 1 unsynchronised, 0 with a failure text\n"
            "bigparttransfer: 1 unsynchronised, 0 with a failure text\n");

  const ProgramRun json = Ctl({"pending", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  ASSERT_EQ(testsupport::Lines(json.out).size(), 1u);
  nlohmann::json j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["batch"]["selected"], 3);
  EXPECT_EQ(j["batch"]["to_send"], 1);
  EXPECT_EQ(j["batch"]["skipped_empty_unit"], 2);
  // The five document tables. Materials are not listed here, as their counts are those of the
  // batch.
  EXPECT_EQ(j["tables"].size(), 5u);
  EXPECT_EQ(j["tables"]["bigpartUse"]["unsynchronised"], 2);
  EXPECT_EQ(j["tables"]["bigpartUse"]["with_failure"], 1);
  EXPECT_EQ(j["tables"]["bigpartquit"]["unsynchronised"], 1);
  EXPECT_EQ(j["tables"]["bigpartquit"]["with_failure"], 0);
  EXPECT_TRUE(erp_.requests().empty());
}

TEST_F(EasyncctlOpsTest, SyncRefusesASynchronisedDocumentUnlessForced) {
  // The mark is set straight in the table, with no sync before it, so the refusal must come from
  // the column.
  Exec("UPDATE bigpartUse SET issync = 1 WHERE id = 2001");
  const ProgramRun refused = Ctl({"sync", "2", "2001"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_THAT(refused.err, HasSubstr("bigpartUse 2001 (issue) is marked synchronised already: "
                                     "nothing was sent; add --force to send it again\n"));
  EXPECT_TRUE(erp_.requests().empty());

  const ProgramRun forced = Ctl({"sync", "--force", "2", "2001"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  // Forcing sends the whole document again, receipts included, and not only its last bill.
  EXPECT_EQ(SentPayloads(erp_.requests()).size(), 2u);  // the receipts, then the issue

  // Kind 3 asks about the return the lookup picks: 3001 is still open, so
  // it goes although 3002 is synchronised.
  Exec("UPDATE bigpartquit SET issync = 1 WHERE id = 3002");
  erp_.Clear();
  erp_.SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                 testsupport::LoginAnswer("SESSION-OPS-1"));
  erp_.SetAnswer(std::string(testsupport::kErpBillPath), 200,
                 testsupport::ImportBillAnswer(R"({"status":"0"})"));
  // Must come before the last step, since it closes 3001 and so uses up the open return of issue
  // form 2001.
  const ProgramRun open_return = Ctl({"sync", "3", "2001"});
  EXPECT_EQ(open_return.status, 0) << open_return.err;
  EXPECT_EQ(Rows("SELECT issync FROM bigpartquit WHERE id = 3001"),
            (std::vector<std::vector<std::string>>{{"1"}}));
  // With no open return of 3002 the lookup falls back to 3002 itself: synchronised.
  const ProgramRun closed = Ctl({"sync", "3", "3002"});
  EXPECT_EQ(closed.status, 1);
  EXPECT_THAT(closed.err, HasSubstr("bigpartquit 3002 (return, by its issue form, no "
                                    "unsynchronised return of issue form 3002 is left) is marked "
                                    "synchronised already"));
}

// A sync ends with one plain sentence on standard error after the
// dispatcher's lines, and leaves an INFO line naming who sent what; an
// accepted document whose write-back fails says its outcome is kept.
TEST_F(EasyncctlOpsTest, SyncEndsWithASentenceAndALogLine) {
  // Calls RunProgram directly because Ctl has no way to pass an environment variable.
  const ProgramRun run =
      testsupport::RunProgram(program_, {"sync", "2", "2001"}, "", {"EASYNC_INVOKED_BY=alice"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Standard output keeps the dispatcher's lines alone.
  EXPECT_THAT(run.out, ::testing::EndsWith("{\"status\":\"0\"}\n{\"status\":\"0\"}\n"));
  // The closing sentence is the last line of standard error.
  const std::vector<std::string> err = testsupport::Lines(run.err);
  // Has to be fatal: back() on an empty vector is undefined.
  ASSERT_FALSE(err.empty());
  const std::string& sentence = err.back();
  // regex_match must cover the whole line, so nothing may follow "recorded". The bill numbers are
  // matched loosely, while the types 006 and 100 and their order are fixed.
  EXPECT_TRUE(std::regex_match(sentence, std::regex(R"(bigpartUse 2001 \(issue\): bills 006 \S+.* )"
                                                    R"(and 100 \S+.* accepted; recorded)")))
      << sentence;
  const std::string log = testsupport::ReadFilesIn(dir_.path() + "runtime/logs");
  EXPECT_THAT(log, HasSubstr("[INFO]")) << sentence;
  // As through the root wrapper, which names the person and runs the program
  // as the service user (here: the test's own user).
  const std::string me = ::getpwuid(::getuid())->pw_name;
  // The same sentence must appear in the log word for word, so what the operator saw can be found
  // there later. The "]" shows that the entry ends with it.
  EXPECT_THAT(log, HasSubstr("easyncctl sync by alice (as " + me + "): " + sentence + "]"));

  // The ERP accepts, the write-back is refused: UPDATE on bigpartquit is
  // missing for this user.
  const std::string user = "easync_ops_" + std::to_string(::getpid());
  const std::string db = schema_->name();
  // SELECT on the whole schema lets the document be read and sent. With no UPDATE, the run gets as
  // far as the ERP's acceptance and fails only at the write-back.
  Exec("DROP USER IF EXISTS '" + user + "'@'%'; CREATE USER '" + user +
       "'@'%' IDENTIFIED BY 'pw'; GRANT SELECT ON `" + db + "`.* TO '" + user + "'@'%'");
  const auto& s = schema_->server();
  testsupport::WriteFile(dir_.path() + "conf/app.ini",
                         "[app]\nRuntimeRootPath = runtime/\nLogSavePath = logs/\nLogSaveName = "
                         "log\nLogFileExt = log\nTimeFormat = 20060102\n[server]\nEasName = "
                         "alice\nEasPassword = `" +
                             std::string(kErpPassword) + "`\nEasUrl = " + erp_.base_url() +
                             "\n[database]\nUser = " + user + "\nPassword = pw\nHost = " + s.host +
                             ":" + std::to_string(s.port) + "\nName = " + db + "\n");
  const ProgramRun kept = Ctl({"sync", "3", "3002"});
  // The status is 1 although the ERP accepted the bill, because the table does not yet show it.
  EXPECT_EQ(kept.status, 1);
  // The newline in front shows that the sentence starts a line of its own, after whatever the
  // dispatcher printed before it.
  EXPECT_THAT(kept.err, HasSubstr("\nbigpartquit 3002 (return, by its issue form): bill 100 "));
  EXPECT_THAT(kept.err, HasSubstr(" accepted; the outcome could not be written back ("));
  EXPECT_THAT(kept.err, ::testing::EndsWith(
                            "): it is kept in the journal and will be written back by the next "
                            "run or sync\n"));
  // The account is not part of the schema, so it is removed by hand.
  Exec("DROP USER '" + user + "'@'%'");
}

// As root, straight from the program directory, where the runtime directory
// belongs to the service's user: refused before any file is made.
TEST_F(EasyncctlOpsTest, RootIsRefusedWhereTheRuntimeDirectoryBelongsToAnother) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as root and to give the directory away";
  const std::string runtime = dir_.path() + "runtime";
  // Made before the first run, so that its owner can be set while the program has not yet put
  // anything in it.
  std::filesystem::create_directory(runtime);
  ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
  const ProgramRun run = Ctl({"pending"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // The message shows the resolved path, so the expected one is resolved as well.
  EXPECT_THAT(run.err, HasSubstr("easyncctl: refusing to run as root: the runtime directory " +
                                 std::filesystem::canonical(runtime).string() + " belongs to "));
  EXPECT_THAT(run.err, HasSubstr("Run /usr/bin/easyncctl, which runs as "));
  EXPECT_THAT(run.err, HasSubstr(" -- " + dir_.path() + "easyncctl\n"));
  // Nothing was made: no log directory, no lock, no journal.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(runtime),
                          std::filesystem::directory_iterator()),
            0);
  // Owned by root, it goes on as before.
  ASSERT_EQ(::chown(runtime.c_str(), 0, 0), 0);
  // The same command now works, so it was the owner of the directory that caused the refusal and
  // not root as such.
  EXPECT_EQ(Ctl({"pending"}).status, 0);
}

TEST_F(EasyncctlOpsTest, VersionNamesTheLibraries) {
  const ProgramRun run = Ctl({"version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = testsupport::Lines(run.out);
  // Fatal because the loop below uses the line index on names, which has exactly these seven
  // entries.
  ASSERT_EQ(lines.size(), 7u) << run.out;
  const char* names[] = {"easync", "libmariadb",    "libcurl", "expat",
                         "toml++", "nlohmann/json", "fmt"};
  // Each line must be a name and three numbers with nothing after them, in the order of the array.
  // toml++ gets a pattern of its own because "+" is a repeat sign in a regular expression and has
  // to be escaped.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(
        std::regex_match(lines[i], std::regex(std::string(names[i]) == "toml++"
                                                  ? R"(toml\+\+ \d+\.\d+\.\d+)"
                                                  : std::string(names[i]) + R"( \d+\.\d+\.\d+)")))
        << lines[i];
  }
  EXPECT_EQ(Ctl({"--version"}).out, run.out);
}

}  // namespace
