/*
 * Turns the words typed after the program name into one CtlCommand value, and builds the help
 * text. ParseCtl answers an empty line and the help words itself, then ParseCommand picks a parser
 * by the first word and hands it the remaining words. A parser returns either its filled command
 * struct or a UsageError naming the first problem it meets, so the caller gets success and failure
 * through the same variant. Nothing is kept between calls. The kind table is read by CtlUsage
 * alone: a KIND that is a number but not in that table passes parsing.
 */
#include "app/ctl.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "app/run_guard.h"
#include "base/exit_status.h"
#include "synceas/dispatcher.h"

namespace app {
namespace {

// from_chars takes no blank and no plus sign but does take a minus, so -3 parses; whether such a
// kind exists is not decided here. On failure kind may already be changed: "3x" stores 3 and still
// returns false, so callers use kind only after true.
bool ParseKind(std::string_view text, int& kind) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, kind);
  // Both halves are needed: ec reports a word that is no number or does not fit an int, and ptr ==
  // end refuses trailing characters.
  return ec == std::errc() && ptr == end;
}

// A document id: decimal digits only, no sign, blank or other character.
// The server would turn "2001' OR '1'='1" into 2001 when comparing it with a
// number column, so anything else is refused before it is sent.
bool IsDocumentKey(std::string_view text) {
  // The loop below finds no wrong character in an empty word, so without this test it would pass
  // as an id.
  if (text.empty()) return false;
  // The digits are compared directly, so the locale plays no part. The id stays text and is not
  // converted to a number, so its length is not limited here.
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Why `text` is not a document id in its one written form, or "" when it is.
// "02001" names the same row as "2001" for the server, but not for the
// pending file and the journal, which would then let it be sent twice.
std::string KeyProblem(std::string_view command, std::string_view text) {
  // The digit test comes first, so the zero handling below deals with digits alone.
  if (!IsDocumentKey(text)) {
    return fmt::format("{}: KEY must be a document id (decimal digits), got {}", command, text);
  }
  // The length test lets the single digit 0 through, which is its own shortest form.
  if (text.size() > 1 && text.front() == '0') {
    // For 02001 the first other digit is at position 1, and the message suggests 2001. For 000
    // there is none, and it suggests 0.
    const auto first = text.find_first_not_of('0');
    return fmt::format("{}: KEY must be written without leading zeros, got {} (write {})", command,
                       text, first == std::string_view::npos ? "0" : text.substr(first));
  }
  return "";
}

// `check [--no-erp] [--json]`
CtlCommand ParseCheck(const std::vector<std::string_view>& rest) {
  // Starts from the defaults, ERP login tried and plain lines. The flags may come in either order,
  // and repeating one changes nothing.
  CheckCommand check;
  for (std::string_view a : rest) {
    if (a == "--no-erp") {
      check.erp = false;
    } else if (a == "--json") {
      check.json = true;
    } else {
      return UsageError{fmt::format("check: unknown argument {}", a)};
    }
  }
  return check;
}

// `pending [--json]`
CtlCommand ParsePending(const std::vector<std::string_view>& rest) {
  PendingCommand pending;
  for (std::string_view a : rest) {
    if (a != "--json") return UsageError{fmt::format("pending: unknown argument {}", a)};
    pending.json = true;
  }
  return pending;
}

// `preview KIND KEY`
CtlCommand ParsePreview(const std::vector<std::string_view>& rest) {
  // The words are judged from left to right, so "preview abc" complains about KIND and not about
  // the missing KEY. The size tests also guard the indexing: rest[1] is read only once two words
  // are known to be there.
  if (rest.empty()) return UsageError{"preview: missing KIND"};
  PreviewCommand preview;
  if (!ParseKind(rest[0], preview.kind)) {
    return UsageError{fmt::format("preview: KIND must be a number, got {}", rest[0])};
  }
  if (rest.size() < 2) return UsageError{"preview: missing KEY"};
  if (rest.size() > 2) return UsageError{"preview: too many arguments"};
  // An empty text from KeyProblem means the key is fine; otherwise the text is the finished
  // message and already names the command.
  if (std::string problem = KeyProblem("preview", rest[1]); !problem.empty()) {
    return UsageError{std::move(problem)};
  }
  preview.key = std::string(rest[1]);
  return preview;
}

// `sync [--force] KIND KEY`; the flag may stand anywhere after "sync".
CtlCommand ParseSync(const std::vector<std::string_view>& rest) {
  // The flag is taken out first, so plain[0] and plain[1] are KIND and KEY wherever --force stood.
  // Other words with dashes land in plain too and fail there: "--forse 3 2001" is refused because
  // --forse is not a number, "3 2001 --forse" for too many arguments.
  std::vector<std::string_view> plain;
  bool force = false;
  for (std::string_view a : rest) {
    if (a == "--force") {
      force = true;
    } else {
      plain.push_back(a);
    }
  }
  if (plain.empty()) return UsageError{"sync: missing KIND"};
  int kind = 0;
  if (!ParseKind(plain[0], kind)) {
    return UsageError{fmt::format("sync: KIND must be a number, got {}", plain[0])};
  }
  if (plain.size() < 2) return UsageError{"sync: missing KEY"};
  if (plain.size() > 2) return UsageError{"sync: too many arguments"};
  if (std::string problem = KeyProblem("sync", plain[1]); !problem.empty()) {
    return UsageError{std::move(problem)};
  }
  return SyncCommand{kind, std::string(plain[1]), force};
}

// `retry KEY` or `retry --all`
CtlCommand ParseRetry(const std::vector<std::string_view>& rest) {
  if (rest.empty()) return UsageError{"retry: missing KEY or --all"};
  // This also refuses --all together with a key, so a RetryCommand has either a key or the all
  // flag, not both.
  if (rest.size() > 1) return UsageError{"retry: too many arguments"};
  // Has to come before the key test, which would refuse --all for not being digits.
  if (rest[0] == "--all") return RetryCommand{"", true};
  if (std::string problem = KeyProblem("retry", rest[0]); !problem.empty()) {
    return UsageError{std::move(problem)};
  }
  return RetryCommand{std::string(rest[0]), false};
}

// `lookup KIND KEY`
CtlCommand ParseLookup(const std::vector<std::string_view>& rest) {
  if (rest.empty()) return UsageError{"lookup: missing KIND"};
  LookupCommand lookup;
  if (!ParseKind(rest[0], lookup.kind)) {
    return UsageError{fmt::format("lookup: KIND must be a number, got {}", rest[0])};
  }
  if (rest.size() < 2) return UsageError{"lookup: missing KEY"};
  if (rest.size() > 2) return UsageError{"lookup: too many arguments"};
  if (std::string problem = KeyProblem("lookup", rest[1]); !problem.empty()) {
    return UsageError{std::move(problem)};
  }
  lookup.key = std::string(rest[1]);
  return lookup;
}

// `resolve KIND KEY held|absent [--bill NUMBER]`; the option may stand
// anywhere after "resolve", also as --bill=NUMBER.
CtlCommand ParseResolve(const std::vector<std::string_view>& rest) {
  // As in ParseSync, the option is lifted out first and the rest is judged by position: KIND, KEY,
  // finding.
  std::vector<std::string_view> plain;
  ResolveCommand resolve;
  constexpr std::string_view kBill = "--bill";
  for (std::size_t i = 0; i < rest.size(); ++i) {
    std::string_view a = rest[i];
    std::optional<std::string_view> value;
    if (a == kBill) {
      if (i + 1 >= rest.size()) return UsageError{"resolve: --bill needs a bill number"};
      // The next word is taken whatever it is, and ++i keeps the loop from seeing it again. In "3
      // 2001 --bill held" the bill number is therefore held, and the command fails for its missing
      // finding.
      value = rest[++i];
    } else if (a.starts_with("--bill=")) {
      // Skips the option name and the equals sign, 7 characters, so --bill=LY001-RK gives
      // LY001-RK.
      value = a.substr(kBill.size() + 1);
    } else {
      plain.push_back(a);
      continue;
    }
    // Catches both --bill= and a separate empty argument. A bill that is set is thus not empty,
    // and no value at all is what stands for the whole document.
    if (value->empty()) return UsageError{"resolve: --bill needs a bill number"};
    // A second number is refused instead of replacing the first, because the finding is recorded
    // for one bill or for the whole document.
    if (resolve.bill) return UsageError{"resolve: --bill given twice"};
    resolve.bill = std::string(*value);
  }
  if (plain.empty()) return UsageError{"resolve: missing KIND"};
  if (!ParseKind(plain[0], resolve.kind)) {
    return UsageError{fmt::format("resolve: KIND must be a number, got {}", plain[0])};
  }
  if (plain.size() < 2) return UsageError{"resolve: missing KEY"};
  if (std::string problem = KeyProblem("resolve", plain[1]); !problem.empty()) {
    return UsageError{std::move(problem)};
  }
  resolve.key = std::string(plain[1]);
  if (plain.size() < 3) return UsageError{"resolve: missing the finding: held or absent"};
  if (plain.size() > 3) return UsageError{"resolve: too many arguments"};
  // Exact words only, in lower case. Since anything else is refused here, held == false below can
  // only mean that absent was typed.
  if (plain[2] != "held" && plain[2] != "absent") {
    return UsageError{fmt::format("resolve: the finding must be held or absent, got {}", plain[2])};
  }
  resolve.held = plain[2] == "held";
  return resolve;
}

// The commands; nothing for any other word.
std::optional<CtlCommand> ParseCommand(const std::vector<std::string_view>& args) {
  // Needs at least one word; ParseCtl has turned an empty list away before calling.
  const std::string_view cmd = args[0];
  const std::vector<std::string_view> rest(args.begin() + 1, args.end());
  if (cmd == "check") return ParseCheck(rest);
  if (cmd == "preview") return ParsePreview(rest);
  if (cmd == "pending") return ParsePending(rest);
  if (cmd == "lookup") return ParseLookup(rest);
  if (cmd == "resolve") return ParseResolve(rest);
  if (cmd == "status") {
    if (!rest.empty()) return UsageError{"status: too many arguments"};
    return StatusCommand{};
  }
  if (cmd == "version" || cmd == "--version") {
    if (!rest.empty()) return UsageError{fmt::format("{}: too many arguments", cmd)};
    return VersionRequest{};
  }
  if (cmd == "sync") return ParseSync(rest);
  if (cmd == "retry") return ParseRetry(rest);
  // Separates an unknown word from a known command with bad arguments, which comes back as a
  // UsageError inside the optional.
  return std::nullopt;
}

}  // namespace

// The views in args are needed only during the call: keys, bill numbers and messages are copied
// into strings of the result.
CtlCommand ParseCtl(const std::vector<std::string_view>& args) {
  if (args.empty()) return UsageError{"missing command"};
  const std::string_view cmd = args[0];
  // Help counts only as the first word, and what follows it is ignored. "sync -h" goes to
  // ParseSync and fails because -h is not a number.
  if (cmd == "-h" || cmd == "-help" || cmd == "--help" || cmd == "help") return HelpRequest{};
  if (std::optional<CtlCommand> parsed = ParseCommand(args)) return *parsed;
  return UsageError{fmt::format("unknown command: {}", cmd)};
}

// The program name is argument 0 of the format and is repeated in each usage line. A literal brace
// added to this text would have to be doubled, or fmt takes it for a field.
std::string CtlUsage(std::string_view program) {
  std::string out = fmt::format(
      "Usage: {0} sync [--force] KIND KEY\n"
      "       {0} preview KIND KEY\n"
      "       {0} check [--no-erp] [--json]\n"
      "       {0} pending [--json]\n"
      "       {0} retry KEY|--all\n"
      "       {0} lookup KIND KEY\n"
      "       {0} resolve KIND KEY held|absent [--bill NUMBER]\n"
      "       {0} status\n"
      "       {0} version\n"
      "       {0} -h\n"
      "\n"
      "Every command uses the same configuration as easync (conf/app.ini and\n"
      "conf/conf.toml beside this program).\n"
      "\n"
      "sync     synchronises one document with the ERP and writes the outcome back\n"
      "         to the document's table: issync = 1, or the error in msg. A document\n"
      "         marked synchronised already, or in doubt (sent before and no verdict\n"
      "         came back: see lookup and resolve), is refused unless --force is\n"
      "         given; one whose accepted outcome waits in the pending file is\n"
      "         always refused. Bills the ERP accepted before for the document are\n"
      "         left out.\n"
      "preview  reads and builds what sync would send (bill types, bill numbers and\n"
      "         the JSON text as sent) without logging in, sending or writing back.\n"
      "check    runs the start-up without sending anything, then checks the settings\n"
      "         file, both database connections (encrypted or not, the same\n"
      "         database), the tables and columns easync uses, the write-backs\n"
      "         (prepared: the privileges), the five apisql statements (one \"?\",\n"
      "         prepared on the server, every column their builders read), the\n"
      "         metrics directory and the ERP login (not with --no-erp). One line\n"
      "         per check: \"OK <what>\", \"FAIL <what>: <reason>\" or \"WARN <what>:\n"
      "         <reason>\"; --json prints one JSON object.\n"
      "pending  counts what the next batch run would send (its own selection, less\n"
      "         the records it skips for an empty unit) and, per document table,\n"
      "         the unsynchronised documents and those with a failure text; then\n"
      "         lists the requests in doubt, the bills accepted of documents not yet\n"
      "         complete, the pending write-backs, any damaged pending line and the\n"
      "         recent findings of resolve; --json prints one JSON object. With\n"
      "         RefusalBackoff on, also the records the ERP refused that are backing\n"
      "         off or parked.\n"
      "retry    releases a spare-part record (KEY, its parts id) backing off or\n"
      "         parked after refusals, or all of them (--all): the next batch run\n"
      "         sends it.\n"
      "lookup   asks the ERP about every bill of the document as sync plans it\n"
      "         (queryScmBillData; a material: queryMaterialData), one line each:\n"
      "         \"bill type 006 LY001-RK: \" and the ERP's answer as it came (or the\n"
      "         failure), then what the journal knows of the bill. Judges nothing,\n"
      "         sends no import, writes nothing.\n"
      "resolve  records what the ERP holds of a document in doubt, under the run\n"
      "         lock: held (its bills in doubt count as accepted; when nothing is\n"
      "         left to send, its outcome is written back as for an accepted\n"
      "         document, else the next sync sends only what is left) or absent\n"
      "         (their entries go: the next sync sends them). Damaged journal lines\n"
      "         that may name the document go too; --bill limits it to one bill.\n"
      "         Logged, with the user who ran it, and listed by pending.\n"
      "status   how the last run of easync ended (start, end, exit status and its\n"
      "         meaning, its record counts, the metrics file) and what waits in the\n"
      "         journal; reads only what the run left, connects to nothing.\n"
      "version  the version of easync and of the libraries linked (also --version).\n"
      "\n"
      "KIND  document                       statement           bill type  table\n",
      program);
  // The rows come from the kind table, so a new kind shows up here without an edit. The widths 4,
  // 30, 19 and 10 line up with the heading that ends the text above; a longer value is not cut but
  // pushes the later columns to the right.
  for (const synceas::Kind& k : synceas::Kinds()) {
    out += fmt::format("{:>4}  {:<30} {:<19} {:<10} {}\n", k.kind, k.document, k.sqlname,
                       k.bill_type.empty() ? "-" : k.bill_type, k.table);
  }
  // The numbers are taken from the constants, so the help follows them when they change. The
  // arguments fill the braces in order, which ties their sequence to the wording. count() drops
  // the unit of the lock wait while the text says seconds.
  out += fmt::format(
      "\n"
      "KEY is the document's id in decimal digits without leading zeros (for kind 3 the\n"
      "issue form; the smallest unsynchronised return of that form is sent, or KEY\n"
      "itself when there is none).\n"
      "\n"
      "Exit status: {} done (synchronised, built, every check passed, every lookup\n"
      "answered, the finding recorded), {} failed (the reason on standard error, a\n"
      "check failed, a lookup got no answer, nothing in doubt to resolve), {} usage\n"
      "error, {} another run still held the run lock after {} seconds (sync, resolve\n"
      "and retry), {} the ERP accepted the document but its outcome could be neither\n"
      "written back nor kept (sync and resolve).\n",
      base::kExitOk, base::kExitFailed, base::kExitUsageOrSelection, base::kExitRunLocked,
      kCtlLockWait.count(), base::kExitOutcomeNotKept);
  return out;
}

}  // namespace app
