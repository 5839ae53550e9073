#pragma once

// The command line of easyncctl, the operators' companion to the batch.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app {

// `easyncctl sync [--force] KIND KEY`
struct SyncCommand {
  int kind = 0;
  std::string key;     // decimal digits without leading zeros
  bool force = false;  // --force: also a document marked synchronised already, or in doubt
};
// `easyncctl check [--no-erp]`
struct CheckCommand {
  bool erp = true;    // false with --no-erp: the ERP logins are not tried
  bool json = false;  // --json: one JSON object instead of the lines
};
// `easyncctl preview KIND KEY`
struct PreviewCommand {
  int kind = 0;
  std::string key;
};
// `easyncctl pending [--json]`
struct PendingCommand {
  bool json = false;
};
// `easyncctl retry KEY` or `easyncctl retry --all`
struct RetryCommand {
  std::string key;   // a parts id, as for sync; empty with --all
  bool all = false;  // --all: every record backing off or parked
};
// `easyncctl lookup KIND KEY`
struct LookupCommand {
  int kind = 0;
  std::string key;
};
// `easyncctl resolve KIND KEY held|absent [--bill NUMBER]`
struct ResolveCommand {
  int kind = 0;
  std::string key;
  bool held = false;                // "held": the ERP holds them; "absent": it does not
  std::optional<std::string> bill;  // --bill: only the bill (or material) of this number
};
// `easyncctl status`
struct StatusCommand {};
// `easyncctl version` or `easyncctl --version`
struct VersionRequest {};
struct HelpRequest {};
struct UsageError {
  std::string message;
};
using CtlCommand = std::variant<SyncCommand, CheckCommand, PreviewCommand, PendingCommand,
                                RetryCommand, LookupCommand, ResolveCommand, StatusCommand,
                                VersionRequest, HelpRequest, UsageError>;

// Reads the arguments after the program name. KIND is a decimal number; KEY
// a document id of decimal digits only (no sign, not empty, no leading zero
// unless it is "0"): anything else is a UsageError, before anything is read
// or sent.
CtlCommand ParseCtl(const std::vector<std::string_view>& args);

// The usage text, with the program name as invoked, ending in a line feed.
std::string CtlUsage(std::string_view program);

}  // namespace app
