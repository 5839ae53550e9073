#pragma once

// The records the refusal backoff holds back (batch/refusal_history.h), as
// `easyncctl pending` lists them.

#include <nlohmann/json.hpp>
#include <string>

#include "batch/refusal_history.h"

namespace app {

// One line per record, in key order:
//   "backing off: parts <key> material <number>, refused <n> times in a row
//    since <local time>, last <local time>; next try <local time>: <text>"
//   "parked: parts <key> material <number>, refused <n> times in a row since
//    <local time>, last <local time>; sent again when its data changes or
//    after easyncctl retry <key>: <text>"
std::string RefusedText(const batch::RefusalHistory& history);

// The same as a JSON array of
//   {"key":..,"material":..,"refusals":..,"first_refusal":..,
//    "last_refusal":..,"next_try":..|null,"parked":..,"text":..}
// (times in seconds since the epoch; next_try null when parked).
nlohmann::ordered_json RefusedJson(const batch::RefusalHistory& history);

}  // namespace app
