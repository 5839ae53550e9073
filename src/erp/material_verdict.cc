#include "erp/material_verdict.h"

#include <map>
#include <string>

#include "erp/json.h"

namespace erp {
namespace {

constexpr std::string_view kSuccess = "success";
constexpr std::string_view kMessage = "message";

// The judgement of a verdict whose members are all texts.
base::Error JudgeTexts(const std::map<std::string, std::string>& verdict, std::string_view body) {
  const auto success = verdict.find(std::string(kSuccess));
  if (success == verdict.end()) return base::Error(std::string(body));
  // Here "0" means refused; any other text, even "" or "00", is accepted.
  if (success->second != "0") return {};
  const auto message = verdict.find(std::string(kMessage));
  return base::Error(message == verdict.end() ? std::string() : message->second);
}

}  // namespace

base::Error JudgeMaterialVerdict(const nlohmann::json& verdict, std::string_view body) {
  const auto success = verdict.find(kSuccess);
  if (success == verdict.end()) return base::Error(std::string(body));
  bool refused = false;
  switch (success->type()) {
    case nlohmann::json::value_t::string:
      refused = success->get_ref<const std::string&>() == "0";
      break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      refused = success->get<double>() == 0;
      break;
    case nlohmann::json::value_t::boolean:
      refused = !success->get<bool>();
      break;
    default:  // null, array, object: no verdict the ERP could mean as accepted
      return base::Error(std::string(body));
  }
  if (!refused) return {};
  const auto message = verdict.find(kMessage);
  const bool text = message != verdict.end() && message->is_string();
  return base::Error(text ? message->get<std::string>() : std::string());
}

base::Error JudgeMaterialReturn(std::string_view ret, std::string_view body) {
  std::map<std::string, std::string> flat;
  if (ScanFlatTextMap(ret, flat)) return JudgeTexts(flat, body);
  // Everything else through the full parser, keeping what was decoded before
  // a failure; a member of any type no longer hides the members after it.
  nlohmann::json verdict;
  (void)DecodeAnyMap(ret, verdict);
  return JudgeMaterialVerdict(verdict, body);
}

}  // namespace erp
