/*
 * Renders the refusal history in two forms, operator text and a JSON array, each from one walk
 * over its records. In both, batch::NextTry under the history's own policy decides the case: a
 * time means the record is backing off, no time means it is parked. The history is only read.
 */
#include "app/ctl_refused.h"

#include <fmt/format.h>

#include "synceas/gate.h"

namespace app {

std::string RefusedText(const batch::RefusalHistory& history) {
  std::string out;
  for (const batch::Refusal* r : history.All()) {
    const std::optional<int64_t> next = batch::NextTry(history.policy(), *r);
    const std::string since = fmt::format(
        "material {}, refused {} time{} in a row since {}, last {}", r->number, r->count,
        r->count == 1 ? "" : "s", synceas::LocalTime(r->first), synceas::LocalTime(r->last));
    if (next) {
      out += fmt::format("backing off: parts {} {}; next try {}: {}\n", r->key, since,
                         synceas::LocalTime(*next), r->text);
    } else {
      out += fmt::format(
          "parked: parts {} {}; sent again when its data changes or after easyncctl retry {}: "
          "{}\n",
          r->key, since, r->key, r->text);
    }
  }
  return out;
}

nlohmann::ordered_json RefusedJson(const batch::RefusalHistory& history) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const batch::Refusal* r : history.All()) {
    const std::optional<int64_t> next = batch::NextTry(history.policy(), *r);
    // next_try and parked come from the same optional, so they cannot disagree: a null next_try
    // goes with parked true. Times stay plain numbers here, while RefusedText passes them through
    // LocalTime.
    list.push_back({{"key", r->key},
                    {"material", r->number},
                    {"refusals", r->count},
                    {"first_refusal", r->first},
                    {"last_refusal", r->last},
                    {"next_try", next ? nlohmann::ordered_json(*next) : nlohmann::ordered_json()},
                    {"parked", !next.has_value()},
                    {"text", r->text}});
  }
  return list;
}

}  // namespace app
