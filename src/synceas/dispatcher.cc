#include "synceas/dispatcher.h"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <string>

#include "logging/log_file.h"
#include "synceas/document_key.h"
#include "synceas/issue_bill.h"
#include "synceas/material_sync.h"
#include "synceas/receipt_bill.h"
#include "synceas/transfer_issue_bill.h"
#include "synceas/write_back.h"

namespace synceas {
namespace {

constexpr int kMaterialKind = 5;
constexpr int kReturnByIssueForm = 3;

constexpr std::array<Kind, 8> kKinds = {{
    {1, "receipt", "syncEASPpartlaid", "006", "bigpartlaid"},
    {2, "issue", "syncEASPpartuse", "100", "bigpartUse"},
    {3, "return, by its issue form", "syncEASPpartquit", "100", "bigpartquit"},
    {4, "refund", "syncEASPPartRefund", "006", "bigPartRefund"},
    {5, "spare-part master (material)", kMaterialStatement, "", "parts"},
    {6, "transfer", "syncEASPpartlaid", "008", "bigparttransfer"},
    {7, "transfer-issue", "syncEASPpartuse", "009", "bigpartUse"},
    {10, "return, by its own key", "syncEASPpartquit", "100", "bigpartquit"},
}};

// Kind 3: the return that ResolveKey picks for the issue form `key`.
db::Arg ReturnKey(const db::Arg& key) {
  db::Engine* engine = db::Default();
  if (engine == nullptr) return key;
  return ResolveKey(*engine, kReturnByIssueForm, key);
}

BuildResult RunBuilder(const Kind& k, const db::Arg& key, std::string_view statue) {
  switch (k.kind) {
    case kMaterialKind: {
      const auto* text = std::get_if<std::string>(&key);
      if (text == nullptr) {
        throw std::invalid_argument(
            fmt::format("a spare-part master record needs a text key, got {}", db::ArgText(key)));
      }
      return {*text, CheckEASWebServiceParts(statue, k.sqlname, *text)};
    }
    case 1:
    case 4:
    case 6:
      return BigpartLaid(key, k.sqlname, k.bill_type);
    case 7:
      return BigpartUseTransfer(key, k.sqlname, k.bill_type);
    case kReturnByIssueForm:
      return BigpartUse(ReturnKey(key), k.sqlname, k.bill_type);
    default:  // 2 and 10
      return BigpartUse(key, k.sqlname, k.bill_type);
  }
}

// Logs a failed write-back (statement or commit) and returns it, wrapped.
base::Error WriteBackFailed(const Kind& k, const BuildResult& built, const base::Error& db_err) {
  base::Error err =
      db_err.Wrap(fmt::format("write-back to {} failed for id {}", k.table, built.record_id));
  logging::Error({"EASBillSync write-back err", err});
  return err;
}

// Writes the outcome back in one transaction. When the builder failed, its
// error is the result (a failed write-back is only logged); when it succeeded,
// a failed write-back or commit is the result: the ERP holds the document but
// the table does not say so.
base::Error WriteOutcome(const Kind& k, const BuildResult& built) {
  WriteBack tx;
  base::Error db_err;
  if (!built.err.ok()) {
    logging::Info({"EASBillSync err", built.err});
    PrintLine("EASBillSync err " + built.err.text());
    const std::array<db::Arg, 2> args{db::Arg(built.err.text()), db::Arg(built.record_id)};
    db_err = tx.Exec(fmt::format("update {} set msg = ? where id =?", k.table), args);
    base::Error commit = tx.Finish();
    if (!db_err.ok() || !commit.ok()) {
      (void)WriteBackFailed(k, built, db_err.ok() ? commit : db_err);
    }
    return built.err;
  }
  if (!built.record_id.empty()) {
    const std::array<db::Arg, 1> args{db::Arg(built.record_id)};
    db_err = tx.Exec(fmt::format("update {} set issync = 1 where id =?", k.table), args);
  }
  base::Error commit = tx.Finish();
  if (db_err.ok()) db_err = commit;
  if (db_err.ok()) return {};
  return WriteBackFailed(k, built, db_err);
}

base::Error Dispatch(int typeIN, const db::Arg& billCode, std::string_view statue) {
  PrintLine(fmt::format("++++++++++++++++ {} {}", typeIN, db::ArgText(billCode)));
  const std::optional<Kind> kind = FindKind(typeIN);
  if (!kind) return base::Error(std::string(kUnknownKind));
  BuildResult built = RunBuilder(*kind, billCode, statue);
  if (!built.err.ok() && built.err.text().empty()) {
    built.err = base::Error(std::string(kFailureWithoutText));
  }
  return WriteOutcome(*kind, built);
}

}  // namespace

std::span<const Kind> Kinds() { return kKinds; }

std::optional<Kind> FindKind(int kind) {
  for (const Kind& k : kKinds) {
    if (k.kind == kind) return k;
  }
  return std::nullopt;
}

base::Error EASBillSync(int typeIN, const db::Arg& billCode, std::string_view statue) {
  try {
    return Dispatch(typeIN, billCode, statue);
  } catch (const std::exception& e) {
    // The write-back transaction, if one was open, was rolled back while
    // unwinding. The caller learns of the failure instead of a success.
    logging::Error({"EASBillSync recover err :", e.what()});
    return base::Error(std::string("EASBillSync recover err : ") + e.what());
  }
}

}  // namespace synceas
