/*
 * Shows the messages a sync of one document would send, without sending them. BuildPreview does
 * the reading and building, with the ledger passed in so that it can take earlier outcomes into
 * account; the rest turns its result into a heading, two lines per message and the closing notes.
 */
#include "app/ctl_preview.h"

#include <fmt/format.h>

#include "app/ctl_sync.h"
#include "base/exit_status.h"
#include "synceas/dispatcher.h"
#include "synceas/preview.h"

namespace app {
namespace {

std::string Heading(const synceas::Kind& k, const synceas::Preview& p, const std::string& key) {
  std::string line = fmt::format("kind {} ({}), key {}", k.kind, k.document, key);
  // Shown only when the key given was resolved to a different one.
  if (p.key != key) line += fmt::format(", read as {}", p.key);
  return line + fmt::format(": record {} of {}", p.record_id, k.table);
}

std::string RequestLine(const synceas::Outgoing& o, std::size_t i, std::size_t n) {
  std::string line;
  if (o.bill_type.empty()) {
    line = fmt::format("{}/{} material {}", i, n, fmt::join(o.numbers, ", "));
  } else {
    line = fmt::format("{}/{} bill type {}: {} {}", i, n, o.bill_type,
                       o.numbers.size() == 1 ? "bill" : "bills", fmt::join(o.numbers, ", "));
  }
  // Both remarks are optional, and a message with both shows the condition before the gate.
  if (!o.condition.empty()) line += " (" + o.condition + ")";
  if (!o.gate.empty()) line += " (" + o.gate + ")";
  return line;
}

}  // namespace

int RunPreview(const PreviewCommand& cmd, db::Engine& engine, logging::Log& log,
               const synceas::Ledger& ledger, base::Sink& sink) {
  auto preview = synceas::BuildPreview(engine, log, cmd.kind, cmd.key, &ledger);
  if (!preview.ok()) {
    sink.Err(preview.error().text());
    return base::kExitFailed;
  }
  // The dereference needs a known kind, so it must stay behind the check of the preview.
  sink.Out(Heading(*synceas::FindKind(cmd.kind), *preview, cmd.key));
  const std::size_t n = preview->messages.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Positions count from 1, so the first of three messages reads "1/3".
    sink.Out(RequestLine(preview->messages[i], i + 1, n));
    sink.Out(preview->messages[i].json);
  }
  if (n == 0) sink.Out("nothing to send");
  for (const std::string& note : preview->notes) sink.Out("note: " + note);
  return base::kExitOk;
}

}  // namespace app
