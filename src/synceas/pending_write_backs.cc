/*
 * Records write-backs that could not be completed and replays them against the database.
 * KeepPending appends an entry to the journal; ApplyPending loads the journal, runs the entries
 * one by one and collects those to keep. The file is rewritten only after all entries have been
 * tried, so an interruption midway leaves them all there to be run again.
 */
#include "synceas/pending_write_backs.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

#include "logging/log_file.h"
#include "synceas/dispatcher.h"
#include "synceas/write_back.h"

namespace synceas {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Runs one entry in a transaction of its own; the table is the kind table's.
base::Error ApplyOne(db::Engine& engine, std::string_view table, const PendingWrite& e) {
  WriteBack tx(engine);
  base::Error err;
  if (e.what == PendingWrite::What::kIssync) {
    const std::array<db::Arg, 1> args{db::Arg(e.key)};
    // A table name cannot be a bound parameter, so it is formatted in; it comes from the kind
    // table, not from the file's text. Key and message are bound.
    err = tx.Exec(fmt::format("update {} set issync = 1 where id = ?", table), args);
  } else {
    const std::array<db::Arg, 2> args{db::Arg(e.msg), db::Arg(e.key)};
    err = tx.Exec(fmt::format("update {} set msg = ? where id = ?", table), args);
  }
  base::Error commit = tx.Finish();
  // Finish runs even after a failed Exec, and the Exec error is then the one reported.
  return err.ok() ? commit : err;
}

}  // namespace

void KeepPending(const Context& ctx, std::string_view table, std::string_view key) {
  if (ctx.pending == nullptr) return;
  PendingWrite entry{std::string(table), std::string(key), PendingWrite::What::kIssync, {}};
  base::Error err = ctx.pending->Append(entry);
  if (err.ok()) {
    logging::Info({"EASBillSync write-back pending", table, key, ctx.pending->path()});
    return;
  }
  logging::Error({"EASBillSync write-back not kept", table, key, err});
  ctx.out.Out("EASBillSync write-back not kept " + err.text());
}

std::string_view KnownWriteBackTable(std::string_view table) {
  for (const Kind& k : Kinds()) {
    if (SameName(k.table, table)) return k.table;
  }
  return {};
}

base::Result<PendingReport> ApplyPending(db::Engine& engine, PendingFile& file) {
  base::Result<PendingLoad> loaded = file.Load();
  if (!loaded.ok()) return loaded.error();
  for (const std::string& note : loaded->notes) logging::Error({"pending write-backs:", note});
  PendingReport report;
  std::vector<PendingWrite> keep;
  for (const PendingWrite& e : loaded->entries) {
    const std::string_view table = KnownWriteBackTable(e.table);
    base::Error err = table.empty() ? base::Error("table " + e.table + " is not a write-back table")
                                    : ApplyOne(engine, table, e);
    if (err.ok()) {
      ++report.applied;
      continue;
    }
    // An unknown table counts here and in `still`: of three entries, one applied, one failed and
    // one unknown give applied 1, still 2, unknown 1.
    report.unknown += table.empty() ? 1 : 0;
    logging::Error({"pending write-back kept", e.table, e.key, err});
    keep.push_back(e);
  }
  report.still = keep.size();
  // Notes alone also cause a rewrite, which clears the unreadable lines. If nothing was applied
  // and nothing skipped, the file already holds exactly `keep`.
  if (report.applied > 0 || !loaded->notes.empty()) {
    if (base::Error err = file.Rewrite(keep); !err.ok()) {
      logging::Error({"pending write-backs not rewritten", err});
    }
  }
  if (!loaded->entries.empty() || !loaded->notes.empty()) {
    logging::Info({fmt::format("applied {} pending write-backs, {} still pending", report.applied,
                               report.still)});
  }
  return report;
}

}  // namespace synceas
