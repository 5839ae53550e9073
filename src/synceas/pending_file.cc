/*
 * Converts a pending entry to and from its line, leaving the version and line framing to SealLine
 * and OpenLine and handling only the three fields: table, key and what.
 */
#include "synceas/pending_file.h"

#include "base/text.h"

namespace synceas {
namespace {

constexpr std::string_view kVersion = "P1";
constexpr std::string_view kPendingIssync = "issync=1";
constexpr std::string_view kMsgPrefix = "msg=";

}  // namespace

std::string PendingLine(const PendingWrite& entry) {
  std::string what;
  if (entry.what == PendingWrite::What::kIssync) {
    what = kPendingIssync;
  } else {
    // The prefix keeps a text of "issync=1" apart from the marker, as it becomes "msg=issync=1".
    what = base::Concat({kMsgPrefix, entry.msg});
  }
  return SealLine(kVersion, {entry.table, entry.key, what});
}

bool ParsePendingLine(std::string_view line, PendingWrite& out) {
  std::optional<std::vector<std::string>> f = OpenLine(kVersion, line);
  if (!f || f->size() != 3) return false;
  PendingWrite e;
  e.table = std::move((*f)[0]);
  e.key = std::move((*f)[1]);
  if (e.table.empty() || e.key.empty()) return false;
  const std::string& what = (*f)[2];
  if (what == kPendingIssync) {
    e.what = PendingWrite::What::kIssync;
  } else if (what.starts_with(kMsgPrefix)) {
    e.what = PendingWrite::What::kMsg;
    // A bare "msg=" is valid and gives an empty text, whereas an empty table or key is refused
    // above.
    e.msg = what.substr(kMsgPrefix.size());
  } else {
    return false;
  }
  out = std::move(e);
  return true;
}

}  // namespace synceas
