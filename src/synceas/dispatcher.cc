#include "synceas/dispatcher.h"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <string>

#include "base/text.h"
#include "logging/log_file.h"
#include "synceas/document_key.h"
#include "synceas/issue_bill.h"
#include "synceas/material_sync.h"
#include "synceas/msg_fitter.h"
#include "synceas/pending_write_backs.h"
#include "synceas/receipt_bill.h"
#include "synceas/transfer_issue_bill.h"
#include "synceas/write_back.h"

namespace synceas {
namespace {

BuildResult Material(const Context& ctx, const Kind& k, const db::Arg& key,
                     std::string_view statue) {
  return {key, CheckEASWebServiceParts(ctx, statue, k.sqlname, key)};
}

BuildResult Receipt(const Context& ctx, const Kind& k, const db::Arg& key, std::string_view) {
  return BigpartLaid(ctx, key, k.sqlname, k.bill_type);
}

BuildResult Issue(const Context& ctx, const Kind& k, const db::Arg& key, std::string_view) {
  return BigpartUse(ctx, key, k.sqlname, k.bill_type);
}

BuildResult TransferIssue(const Context& ctx, const Kind& k, const db::Arg& key, std::string_view) {
  return BigpartUseTransfer(ctx, key, k.sqlname, k.bill_type);
}

// Kind 3: the return that ResolveKey picks for the issue form `key`.
BuildResult ReturnByIssueForm(const Context& ctx, const Kind& k, const db::Arg& key,
                              std::string_view statue) {
  return Issue(ctx, k, ResolveKey(ctx.engine, k.kind, key), statue);
}

constexpr std::array<Kind, 8> kKinds = {{
    {1, "receipt", "syncEASPpartlaid", "006", "bigpartlaid", Receipt},
    {2, "issue", "syncEASPpartuse", "100", "bigpartUse", Issue},
    {3, "return, by its issue form", "syncEASPpartquit", "100", "bigpartquit", ReturnByIssueForm},
    {4, "refund", "syncEASPPartRefund", "006", "bigPartRefund", Receipt},
    {kMaterialKind, "spare-part master (material)", kMaterialStatement, "", "parts", Material},
    {6, "transfer", "syncEASPpartlaid", "008", "bigparttransfer", Receipt},
    {7, "transfer-issue", "syncEASPpartuse", "009", "bigpartUse", TransferIssue},
    {10, "return, by its own key", "syncEASPpartquit", "100", "bigpartquit", Issue},
}};

// Logs a failed write-back (statement or commit) and returns it, wrapped.
base::Error WriteBackFailed(const Kind& k, const BuildResult& built, const base::Error& db_err) {
  base::Error err = db_err.Wrap(
      fmt::format("write-back to {} failed for id {}", k.table, db::ArgText(built.record_id)));
  logging::Error({"EASBillSync write-back err", err});
  return err;
}

// Writes the outcome back in one transaction. When the builder failed, its
// error is the result (a failed write-back is only logged); its text goes into
// msg made to fit the column, while the console and the log keep it whole.
// When the builder succeeded, a failed write-back or commit is the result: the
// ERP holds the document but the table does not say so, so the outcome is
// kept in the pending file for the next run before this returns.
base::Error WriteOutcome(const Context& ctx, const Kind& k, const BuildResult& built) {
  WriteBack tx(ctx.engine);
  base::Error db_err;
  if (!built.err.ok()) {
    logging::Info({"EASBillSync err", built.err});
    ctx.out.Out("EASBillSync err " + built.err.text());
    const std::array<db::Arg, 2> args{db::Arg(FitMsg(ctx, k.table, built.err.text())),
                                      built.record_id};
    db_err = tx.Exec(base::Concat({"update ", k.table, " set msg = ? where id =?"}), args);
    base::Error commit = tx.Finish();
    if (!db_err.ok() || !commit.ok()) {
      (void)WriteBackFailed(k, built, db_err.ok() ? commit : db_err);
    }
    return built.err;
  }
  if (built.has_record()) {
    const std::array<db::Arg, 1> args{built.record_id};
    db_err = tx.Exec(base::Concat({"update ", k.table, " set issync = 1 where id =?"}), args);
  }
  base::Error commit = tx.Finish();
  if (db_err.ok()) db_err = commit;
  if (db_err.ok()) return {};
  base::Error err = WriteBackFailed(k, built, db_err);
  if (built.has_record()) KeepPending(ctx, k.table, db::ArgText(built.record_id));
  return err;
}

base::Error Dispatch(const Context& ctx, int typeIN, const db::Arg& billCode,
                     std::string_view statue) {
  ctx.out.Out(
      base::Concat({"++++++++++++++++ ", std::to_string(typeIN), " ", db::ArgText(billCode)}));
  const std::optional<Kind> kind = FindKind(typeIN);
  if (!kind) return base::Error(std::string(kUnknownKind));
  BuildResult built = kind->build(ctx, *kind, billCode, statue);
  if (!built.err.ok() && built.err.text().empty()) {
    built.err = base::Error(std::string(kFailureWithoutText));
  }
  return WriteOutcome(ctx, *kind, built);
}

}  // namespace

std::span<const Kind> Kinds() { return kKinds; }

std::optional<Kind> FindKind(int kind) {
  for (const Kind& k : kKinds) {
    if (k.kind == kind) return k;
  }
  return std::nullopt;
}

base::Error EASBillSync(const Context& ctx, int typeIN, const db::Arg& billCode,
                        std::string_view statue) {
  try {
    return Dispatch(ctx, typeIN, billCode, statue);
  } catch (const std::exception& e) {
    // A library's failure (memory, for one) unwound the record. The
    // write-back transaction, if one was open, was rolled back; the caller
    // learns of the failure instead of a success.
    logging::Error({"EASBillSync recover err :", e.what()});
    return base::Error(std::string("EASBillSync recover err : ") + e.what());
  }
}

}  // namespace synceas
