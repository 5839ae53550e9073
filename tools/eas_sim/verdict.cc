/*
 * Decides whether a material or bill call is accepted and builds the JSON text that answers it.
 * Both Judge methods parse the payload first, so that even a rejected call returns it in the
 * Verdict for logging, then check the session, the JSON shape and finally the configured reject
 * pattern. Judge keeps only a reference to the options, which must outlive it.
 */
#include "verdict.h"

namespace eas_sim {
namespace {

using ordered_json = nlohmann::ordered_json;

// An absent key, a non-string value and a non-object all give an empty string, so callers can't
// tell them apart.
std::string TextMember(const nlohmann::ordered_json& obj, const char* key) {
  if (!obj.is_object()) {
    return {};
  }
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The search resumes after the inserted number, so a number that itself contains "{number}" is not
// expanded again and the loop ends.
std::string Fill(std::string_view tmpl, std::string_view number) {
  std::string out(tmpl);
  constexpr std::string_view kKey = "{number}";
  for (size_t pos = out.find(kKey); pos != std::string::npos;
       pos = out.find(kKey, pos + number.size())) {
    out.replace(pos, kKey.size(), number);
  }
  return out;
}

Verdict MaterialReject(nlohmann::ordered_json payload, std::string message) {
  Verdict v{false, std::move(message), {}, std::move(payload)};
  // Reads v.message because `message` has already been moved from.
  v.answer = Dump(ordered_json{{"success", "0"}, {"message", v.message}});
  return v;
}

Verdict BillReject(nlohmann::ordered_json payload, ordered_json errors, std::string message) {
  Verdict v{false, std::move(message), {}, std::move(payload)};
  v.answer = Dump(ordered_json{{"status", "1"}, {"billErrors", std::move(errors)}});
  return v;
}

}  // namespace

nlohmann::ordered_json ParsePayload(std::string_view text) {
  nlohmann::ordered_json j =
      nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    // Raw text becomes a JSON string, which then fails the callers' object and array checks.
    return nlohmann::ordered_json(std::string(text));
  }
  return j;
}

Judge::Judge(const Options& opts) : opts_(opts) {}

Verdict Judge::Material(bool session_known, std::string_view request_json) const {
  nlohmann::ordered_json payload = ParsePayload(request_json);
  if (!session_known) {
    return MaterialReject(std::move(payload), std::string(kSessionInvalid));
  }
  if (!payload.is_object()) {
    return MaterialReject(std::move(payload), "request is not a JSON object");
  }
  std::string number = TextMember(payload, "materialNumber");
  // regex_search matches anywhere in the number: the pattern "9" hits "M-19" unless anchored. A
  // missing materialNumber is tested as an empty string.
  if (opts_.reject_material && std::regex_search(number, *opts_.reject_material)) {
    std::string_view tmpl =
        opts_.reject_message.empty() ? kDefaultMaterialReject : opts_.reject_message;
    return MaterialReject(std::move(payload), Fill(tmpl, number));
  }
  Verdict v{true, "ok", {}, std::move(payload)};
  v.answer = Dump(ordered_json{{"success", "1"}, {"message", "ok"}});
  return v;
}

Verdict Judge::Bill(bool session_known, std::string_view bill_json) const {
  nlohmann::ordered_json payload = ParsePayload(bill_json);
  auto single = [](const std::string& msg) {
    return ordered_json::array({ordered_json{{"errorMsgs", ordered_json::array({msg})}}});
  };
  if (!session_known) {
    std::string msg(kSessionInvalid);
    return BillReject(std::move(payload), single(msg), msg);
  }
  if (!payload.is_object() && !payload.is_array()) {
    std::string msg = "billDataJSON is not a JSON object or array";
    return BillReject(std::move(payload), single(msg), msg);
  }
  ordered_json errors = ordered_json::array();
  std::string first;
  std::string_view tmpl = opts_.reject_message.empty() ? kDefaultBillReject : opts_.reject_message;
  // Goes through all numbers instead of stopping at the first match: for A1 and B2 with the
  // pattern "^B", the answer lists B2 alone, but the call as a whole is rejected.
  for (const std::string& number : BillNumbers(payload)) {
    if (!opts_.reject_bill || !std::regex_search(number, *opts_.reject_bill)) {
      continue;
    }
    std::string msg = Fill(tmpl, number);
    // The verdict has a single message, so it carries the first rejected bill's reason; the answer
    // holds them all.
    if (first.empty()) {
      first = msg;
    }
    errors.push_back(ordered_json{{"number", number}, {"errorMsgs", ordered_json::array({msg})}});
  }
  if (!errors.empty()) {
    return BillReject(std::move(payload), std::move(errors), first);
  }
  // Also reached when there are no numbers to test, as with an empty array.
  Verdict v{true, "ok", {}, std::move(payload)};
  v.answer = Dump(ordered_json{{"status", "0"}});
  return v;
}

std::vector<std::string> BillNumbers(const nlohmann::ordered_json& payload) {
  std::vector<std::string> numbers;
  auto collect = [&numbers](const nlohmann::ordered_json& bill) {
    if (!bill.is_object()) {
      return;
    }
    // "number" wins over "head" even when its value is not a string; an empty string is then
    // collected. Elements with neither key add nothing.
    if (bill.contains("number")) {
      numbers.push_back(TextMember(bill, "number"));
    } else if (bill.contains("head")) {
      numbers.push_back(TextMember(bill["head"], "billNumber"));
    }
  };
  if (payload.is_array()) {
    for (const auto& bill : payload) {
      collect(bill);
    }
  } else {
    collect(payload);
  }
  return numbers;
}

std::string Dump(const nlohmann::ordered_json& j) {
  // With the default handler dump throws on invalid UTF-8, which raw text kept by ParsePayload may
  // contain.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace eas_sim
