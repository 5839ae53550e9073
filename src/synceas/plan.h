#pragma once

// What a document becomes: its plan, the ordered requests that go to the ERP,
// made by the kind's planner from the document's rows with nothing sent. One
// sender (synceas/sender.h) runs any plan; `easyncctl preview` prints the
// same plan.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/engine.h"
#include "erp/material_push.h"
#include "logging/log.h"
#include "synceas/bill_records.h"
#include "synceas/ledger.h"

namespace synceas {

class ReadAhead;
struct Kind;

// One request: the material push of a material, or one bill import.
struct Request {
  LedgerRequest id;     // the document it belongs to, its bill type and numbers
  std::string payload;  // the JSON text as sent (a bill import's strJson)
  erp::Parts material;  // a material push: the material itself
  // A bill import of several bills: the bills, so that a retry can send only
  // those the ERP has not accepted yet (payload holds them all).
  std::vector<BillLaid> laid;
  std::string_view who;  // the builder's name in log lines

  bool is_material() const { return id.material(); }
  // The payload for `numbers`, a subset of id.numbers in the same order.
  std::string PayloadFor(const std::vector<std::string>& numbers) const;
};

// A document's plan.
struct Plan {
  std::string key;        // the key the document is read with
  std::string record_id;  // the record that receives the write-back; "" when not read
  base::Error err;        // reading or building failed: nothing is sent
  std::vector<Request>
      requests;  // in the order they are sent, each after the one before is accepted
  // A transfer: the key of its issue document, whose issue side is planned
  // and sent once the transfer's bill is accepted.
  std::optional<std::string> issue_side;
  // Nothing is sent although the document was read (every receipt line is
  // zero-stock; a material whose status is not "1").
  std::string nothing_to_send;
  // Marked synchronised once every request is accepted, in a transaction of
  // its own before the dispatcher's write-back (a transfer-issue bill's
  // issue document); "" for none.
  std::string mark_table;
};

// Plans the document `key` of kind `k`: reads it through the kind's named
// statement (from `ahead` when it read it already) and builds its requests.
// `statue` is read by the material kind only.
Plan PlanDocument(db::Engine& engine, logging::Log& log, const Kind& k, std::string_view key,
                  std::string_view statue, ReadAhead* ahead = nullptr);

// The issue side of a transfer: the issue document `use_code` read with the
// issue statement and sent as a transfer-issue bill (bill type 009),
// belonging to that issue document.
Plan PlanTransferIssueSide(db::Engine& engine, logging::Log& log, std::string_view use_code);

}  // namespace synceas
