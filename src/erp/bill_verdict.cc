#include "erp/bill_verdict.h"

#include <nlohmann/json.hpp>
#include <string>

#include "erp/json.h"

namespace erp {
namespace {

constexpr std::string_view kStatus = "status";

// The first element of member `name` of `object` when that member is a
// non-empty array. The array is read as the vector it is: json::front() goes
// through an iterator whose object pointer GCC 12 at -O3 takes for possibly
// null (-Wnull-dereference).
const nlohmann::json* FirstOf(const nlohmann::json& object, std::string_view name) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_array()) return nullptr;
  const auto& elements = member->get_ref<const nlohmann::json::array_t&>();
  return elements.empty() ? nullptr : &elements.front();
}

// billErrors[0].errorMsgs[0] when every step of that path is there and the
// message is a string.
const nlohmann::json* FirstErrorMessage(const nlohmann::json& verdict) {
  const nlohmann::json* first = FirstOf(verdict, "billErrors");
  if (first == nullptr || !first->is_object()) return nullptr;
  const nlohmann::json* msg = FirstOf(*first, "errorMsgs");
  return msg != nullptr && msg->is_string() ? msg : nullptr;
}

}  // namespace

BillVerdict JudgeBillReturn(std::string_view ret, std::string_view body) {
  // No import result at all: nothing says what the ERP did with the bills.
  if (ret.empty()) return {base::Error(std::string(body)), Delivery::kNoVerdict, false};
  nlohmann::json verdict = nlohmann::json::object();
  (void)DecodeAnyMap(ret, verdict);
  const auto status = verdict.find(kStatus);
  if (status == verdict.end()) {
    return {base::Error(std::string(body)), Delivery::kNoVerdict, true};
  }
  // A plain value is the ERP's decision; null, an array or an object decides
  // nothing, and the ERP may have imported the bills all the same.
  const bool decided = status->is_string() || status->is_number() || status->is_boolean();
  // Here "0", as a JSON string, means imported; the number 0 does not.
  if (status->is_string() && status->get_ref<const std::string&>() == "0") {
    return {{}, Delivery::kVerdict, false};
  }
  const nlohmann::json* msg = FirstErrorMessage(verdict);
  return {base::Error(msg != nullptr ? msg->get<std::string>() : std::string(ret)),
          decided ? Delivery::kVerdict : Delivery::kNoVerdict, false};
}

}  // namespace erp
