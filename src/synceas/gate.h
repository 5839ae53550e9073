#pragma once

// Whether a request may go out: the one place that decides, for the batch,
// `easyncctl sync`, every planned request and a transfer's issue side alike.
// It asks the ledger what the ERP may already hold, by the bill's own
// identity (bill type and number) whichever document planned it.

#include <cstdint>
#include <string>
#include <vector>

#include "synceas/ledger.h"

namespace synceas {

struct Passage {
  enum class Way {
    kSend,      // send `numbers`
    kLeaveOut,  // the ERP holds every bill already (or the document is synchronised): nothing to
                // send, success
    kBlock,     // a bill or the document is in doubt: nothing is sent until the operator settles it
    kHold,      // the document's accepted outcome waits for its write-back: never sent again
  };
  Way way = Way::kSend;
  std::vector<std::string> numbers;   // kSend: the numbers still to send
  std::vector<std::string> left_out;  // numbers left out as accepted before
  std::string accepted;               // "accepted by the ERP before: ..." naming them
  std::string why;                    // kLeaveOut, kBlock, kHold: said to the operator
};

// What else the gate is told about a request.
struct GateFacts {
  bool force = false;         // the operator's --force: in doubt and accepted bills go again
  bool synchronised = false;  // the document shows issync = 1 already
};

// Judges `r` (a request of a document; with no numbers, the document itself
// before it is read):
//   - an accepted outcome of the document waits for its write-back: hold,
//     even with force (the ERP holds it; only the write-back is missing);
//   - a damaged ledger line may name the document: block (a material: hold),
//     unless forced;
//   - a material otherwise: send (a material in doubt is sent again by design);
//   - the document is synchronised already: leave out, unless forced;
//   - a bill of the document, or one of the request's bills, is in doubt:
//     block, naming the bill and the document that sent it, unless forced;
//   - bills the ERP accepted (for any document) are left out unless forced;
//     when none is left, leave out; else send the rest.
Passage Judge(const Ledger& ledger, const LedgerRequest& r, const GateFacts& facts);

// Seconds since the epoch as local "YYYY-MM-DD HH:MM:SS", as operators are
// told of times.
std::string LocalTime(int64_t seconds);

// "bill type 006 LY-RK" / "material M-101": a bill as operators are told of it.
std::string DescribeBill(std::string_view bill_type, std::string_view number);

// What settles a document in doubt, as operators are told: "easyncctl lookup
// 2 2001, then easyncctl resolve 2 2001 held or absent" (KIND when no kind
// writes back to `table`; see KindOfDocument).
std::string LookupThenResolve(std::string_view table, std::string_view key,
                              std::string_view bill_type);

// Runs of bills of one document and bill type (sorted as SortBills sorts
// them): the first bill of each run and the numbers joined by ",".
struct BillGroup {
  const BillState* first;
  std::string numbers;
};
std::vector<BillGroup> GroupBills(const std::vector<const BillState*>& bills);

// Bills (sorted as SortBills sorts them) grouped by the document that sent
// them and their bill type: "bigpartUse 2001 (bill type 006: LY-RK,LY-RK-1)",
// groups joined by ", ".
std::string DescribeBills(const std::vector<const BillState*>& bills);
// The bills in doubt, grouped as above: "bill type 006 (LY-RK,LY-RK-1) was
// sent at <local time> by bigpartUse 2001 and no verdict came back".
std::string InDoubtText(const std::vector<const BillState*>& bills);

}  // namespace synceas
