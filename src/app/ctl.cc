#include "app/ctl.h"

#include <fmt/format.h>

#include <charconv>

#include "app/run_guard.h"
#include "synceas/dispatcher.h"

namespace app {
namespace {

bool ParseKind(std::string_view text, int& kind) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, kind);
  return ec == std::errc() && ptr == end;
}

// A document id: decimal digits only, no sign, blank or other character.
// The server would turn "2001' OR '1'='1" into 2001 when comparing it with a
// number column, so anything else is refused before it is sent.
bool IsDocumentKey(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

CtlCommand ParseCtl(const std::vector<std::string_view>& args) {
  if (args.empty()) return UsageError{"missing command"};
  const std::string_view cmd = args[0];
  if (cmd == "-h" || cmd == "-help" || cmd == "--help" || cmd == "help") return HelpRequest{};
  if (cmd != "sync") return UsageError{fmt::format("unknown command: {}", cmd)};
  if (args.size() < 2) return UsageError{"sync: missing KIND"};
  int kind = 0;
  if (!ParseKind(args[1], kind)) {
    return UsageError{fmt::format("sync: KIND must be a number, got {}", args[1])};
  }
  if (args.size() < 3) return UsageError{"sync: missing KEY"};
  if (args.size() > 3) return UsageError{"sync: too many arguments"};
  if (!IsDocumentKey(args[2])) {
    return UsageError{
        fmt::format("sync: KEY must be a document id (decimal digits), got {}", args[2])};
  }
  return SyncCommand{kind, std::string(args[2])};
}

std::string CtlUsage(std::string_view program) {
  std::string out = fmt::format(
      "Usage: {0} sync KIND KEY\n"
      "       {0} -h\n"
      "\n"
      "Synchronises one document with the ERP, using the same configuration as\n"
      "easync (conf/app.ini and conf/conf.toml beside this program), and writes\n"
      "the outcome back to the document's table: issync = 1, or the error in msg.\n"
      "\n"
      "KIND  document                       statement           bill type  table\n",
      program);
  for (const synceas::Kind& k : synceas::Kinds()) {
    out += fmt::format("{:>4}  {:<30} {:<19} {:<10} {}\n", k.kind, k.document, k.sqlname,
                       k.bill_type.empty() ? "-" : k.bill_type, k.table);
  }
  out += fmt::format(
      "\n"
      "KEY is the document's id in decimal digits (for kind 3 the issue form; the smallest\n"
      "unsynchronised return of that form is sent, or KEY itself when there is none).\n"
      "\n"
      "Exit status: 0 synchronised, 1 the document failed (reason on standard error),\n"
      "2 usage error, {} another run still held the run lock after {} seconds.\n",
      kExitRunLocked, kCtlLockWait.count());
  return out;
}

}  // namespace app
