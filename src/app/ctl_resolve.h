#pragma once

// `easyncctl resolve KIND KEY held|absent [--bill NUMBER]`: the operator's
// finding on a document in doubt, recorded in the journal (synceas/ledger.h),
// so that nobody edits the table or the journal by hand.

#include <string>
#include <string_view>

#include "app/ctl.h"
#include "synceas/context.h"
#include "synceas/ledger.h"

namespace app {

// Records the finding, under the run lock with the outcomes open (GuardRun):
// what is in doubt for the document (read as sync reads it; kind 3: the
// return the lookup picks) is its bills in doubt (also those of its plan
// that another document sent), its material in doubt, and the damaged
// journal lines that may name it; under such a line a bill of its plan that
// the journal does not know counts as in doubt too. --bill keeps only the
// bill (or material) of that number, and no damaged line.
//   held:   the bills count as accepted by the ERP; when the document's plan
//           then has nothing left to send (a transfer: nor its issue side),
//           its outcome is recorded as an accepted verdict's (the sender's
//           own path: marks, then the write-back issync = 1); else the bills
//           left are named ("left for the next sync: bill type 100 LY001"),
//           which the next sync sends without --force. A material held is
//           written back as accepted at once.
//   absent: their in-doubt entries go; the next sync sends them.
// The damaged lines go in either case. One line per bill on standard output,
// an INFO line in the log and a resolution in the journal naming `user` and
// the decision. Returns kExitOk; kExitFailed when nothing is in doubt
// ("nothing in doubt for bigpartUse 2001" on standard error, nothing
// changed), for an unknown kind, when the journal cannot be written, or when
// the write-back failed (it then waits in the journal); kExitOutcomeNotKept
// when an accepted outcome could be neither written back nor kept.
int RunResolve(const ResolveCommand& cmd, const synceas::Context& ctx, synceas::Ledger& ledger,
               std::string_view user);

}  // namespace app
