#pragma once

// What sync would send for one document, built without logging in, sending
// or writing anything back.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/engine.h"
#include "logging/log.h"
#include "synceas/ledger.h"

namespace synceas {

// One request sync would make to the ERP.
struct Outgoing {
  std::string bill_type;             // the bill import's bill type; "" for a material push
  std::vector<std::string> numbers;  // bill numbers (the material number for a material)
  std::string json;                  // the JSON text exactly as sent
  std::string condition;             // "" or when it is sent, e.g. after an earlier acceptance
  // What the gate says of it now, as sync would find it: "" (sent), "left
  // out: ..." (the ERP accepted it before), "not sent: ..." (in doubt, held).
  std::string gate;
};

// A document as sync would send it.
struct Preview {
  std::string key;                 // the key read with (kind 3: the return the lookup picked)
  std::string record_id;           // the record that receives the write-back
  std::vector<Outgoing> messages;  // in the order sync sends them
  std::vector<std::string> notes;  // what else sync would do or not do
  std::string use_code;            // a transfer's issue side: the key it is read with
};

// Reads the document of `kind` with `key` on `engine`, through the kind's
// named statement as sync reads it (for kind 3 through the same return
// lookup), and builds each request sync would send: zero-stock receipts
// before their issue bill, a transfer's issue side after the transfer. Fails
// with "未知处理类型" for an unknown kind, with "查询结果为空" when the
// statement gave no rows (its cause is logged like sync's). Each request is
// judged by the gate against `ledger` (when given), as sync would judge it.
// Nothing is sent, no session is asked for and nothing is written.
base::Result<Preview> BuildPreview(db::Engine& engine, logging::Log& log, int kind,
                                   std::string_view key, const Ledger* ledger = nullptr);

}  // namespace synceas
