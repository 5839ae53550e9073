#pragma once

// What the synchronisation tests share: a schema with every document table
// and apisql statement in the shared MariaDB sandbox, the in-process ERP on
// 127.0.0.1 accepting everything, an ERP client with its broker, and the
// ledger in a temporary runtime directory.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine.h"
#include "erp/client.h"
#include "logging/log.h"
#include "synceas/dispatcher.h"
#include "synceas/ledger.h"
#include "synceas/msg_fitter.h"
#include "synceas/outcome.h"
#include "tests/support/fake_erp.h"
#include "tests/support/mariadb.h"
#include "tests/support/run_program.h"

namespace testsupport {

// What one bill import carried.
struct BillCall {
  std::string bill_type;
  std::string json;
};

class SyncFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  // A new ERP client with its broker for `url`; materials go to `url_tem`
  // when it is set.
  void StartClient(const std::string& url, const std::string& url_tem = "");
  void AcceptMaterials();
  void AcceptBills();

  // New outcome files over the same runtime directory, opened as a run opens
  // them: what the next run finds.
  void NextRun();
  // Failure texts fitted to their column from now on.
  void FitMsg();

  // Runs the dispatcher, keeping what it printed on standard output in out_.
  synceas::SyncResult Sync(int kind, const std::string& key, const std::string& statue = "1");
  // The same with the operator's --force (Context::force).
  synceas::SyncResult ForcedSync(int kind, const std::string& key);

  std::vector<std::string> Row(const std::string& sql);
  std::vector<BillCall> BillCalls() const;
  int CountRequests(std::string_view path) const;
  std::string LogText() const { return log_.Text(); }
  synceas::Context Ctx() { return {*engine_, *client_, sink_, log_, *outcomes_, false}; }
  // The ledger as the file on disk holds it, read as a command that only
  // shows reads it: what survives this process.
  std::unique_ptr<synceas::Ledger> LedgerOnDisk() const;

  // An issue document with lines from suppliers A, A, C (stocked), B, A.
  void InsertIssue(const std::string& doc, const std::string& number);

  TempDir runtime_;
  std::unique_ptr<TestSchema> schema_;
  std::unique_ptr<FakeErp> erp_;
  base::Sink sink_;
  logging::MemoryLog log_;
  std::unique_ptr<db::Engine> engine_;
  std::unique_ptr<erp::Client> client_;
  std::unique_ptr<synceas::MsgFitter> fitter_;
  std::unique_ptr<synceas::Ledger> ledger_;
  std::unique_ptr<synceas::Outcomes> outcomes_;
  std::string out_;

 private:
  synceas::SyncResult SyncWith(const synceas::Context& ctx, int kind, const std::string& key,
                               const std::string& statue);
};

}  // namespace testsupport
