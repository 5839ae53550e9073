#include "erp/bill_import.h"

#include <string_view>

#include "erp/envelope.h"
#include "erp/http_post.h"
#include "erp/json.h"

namespace erp {
namespace {

constexpr std::string_view kBillPath = "/ormrpc/services/WSSCMWebServiceFacade?wsdl";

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

base::Error EASWebServicInsertPartsuselaid(const Client& c, std::string_view SessionId,
                                           std::string_view strJson, std::string_view billType,
                                           Delivery* delivery) {
  Delivery ignored = Delivery::kNotSent;
  Delivery& got = delivery != nullptr ? *delivery : ignored;
  EnvelopeFields fields;
  fields.SessionId = SessionId;
  fields.strJson = strJson;
  fields.billType = billType;
  const std::string envelope = c.envelopes().ReplaceStrWebSevice("InsertPartsuselaidStr", fields);
  SoapExchange x = CallSoap(c, c.user().Url + std::string(kBillPath), envelope);
  got = DeliveryOf(x);
  if (!x.err.ok()) return x.err;

  // No verdict (a SOAP fault, or decoding failed before it) is no import.
  const std::string& r = x.answer.Body.ImportBillResponse.ImportBillReturn;
  if (r.empty()) return base::Error(x.body);

  nlohmann::json verdict = nlohmann::json::object();
  (void)DecodeAnyMap(r, verdict);
  c.out().Out(r);
  const auto status = verdict.find("status");
  if (status == verdict.end()) {
    c.out().Err(x.body);
    return base::Error(x.body);
  }
  got = Delivery::kVerdict;
  // Here "0", as a JSON string, means imported; the number 0 does not.
  if (status->is_string() && status->get_ref<const std::string&>() == "0") return {};
  if (const nlohmann::json* msg = FirstErrorMessage(verdict); msg != nullptr) {
    return base::Error(msg->get<std::string>());
  }
  return base::Error(r);
}

}  // namespace erp
