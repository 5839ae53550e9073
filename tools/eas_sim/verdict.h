#pragma once

// The stand-in's verdicts on materials and bills.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "options.h"

namespace eas_sim {

inline constexpr std::string_view kSessionInvalid = "session invalid or expired";
// Default rejection messages; {number} stands for the rejected number.
inline constexpr std::string_view kDefaultMaterialReject =
    "material {number} is disabled in the ERP: obsolete parts cannot be synchronised";
inline constexpr std::string_view kDefaultBillReject =
    "bill {number}: the accounting period of its business date is closed";

// A return text: compact JSON, bytes that are not UTF-8 replaced.
std::string Dump(const nlohmann::ordered_json& j);

// One judged call: what to answer and what to log.
struct Verdict {
  bool accepted = false;
  std::string message;  // the rejection's reason; "ok" when accepted
  std::string answer;   // the JSON return text put into the SOAP answer
  // The received JSON with its keys in the order received, or its raw text
  // when it is not JSON.
  nlohmann::ordered_json payload;
};

// Judges calls by the patterns and message of the options. Read-only after
// construction, so any thread may use it.
class Judge {
 public:
  explicit Judge(const Options& opts);

  // synMaterial: {"success":"1","message":"ok"} when accepted, otherwise
  // {"success":"0","message":<reason>}. Unknown sessions are rejected first,
  // then a request that is not a JSON object, then a materialNumber matching
  // the pattern.
  Verdict Material(bool session_known, std::string_view request_json) const;

  // importBill: {"status":"0"} when accepted, otherwise {"status":"1",
  // "billErrors":[{"number":..,"errorMsgs":[<reason>]},...]} with one element
  // per rejected bill (or one without number for an unknown session or bad
  // JSON). Bill numbers are each array element's "number" (or an object's
  // "number", or head.billNumber of an issue bill).
  Verdict Bill(bool session_known, std::string_view bill_json) const;

 private:
  const Options& opts_;
};

// The received JSON for the log: the parsed value, or the raw text as a JSON
// string when it does not parse.
nlohmann::ordered_json ParsePayload(std::string_view text);

// The bill numbers of a bill payload, in order, as Judge::Bill reads them.
std::vector<std::string> BillNumbers(const nlohmann::ordered_json& payload);

}  // namespace eas_sim
