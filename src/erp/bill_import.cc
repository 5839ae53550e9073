#include "erp/bill_import.h"

#include "erp/envelope.h"
#include "erp/http_post.h"
#include "erp/json.h"

namespace erp {
namespace {

constexpr std::string_view kBillPath = "/ormrpc/services/WSSCMWebServiceFacade?wsdl";

// billErrors[0].errorMsgs[0] when every step of that path is there and the
// message is a string.
const nlohmann::json* FirstErrorMessage(const nlohmann::json& verdict) {
  const auto errors = verdict.find("billErrors");
  if (errors == verdict.end() || !errors->is_array() || errors->empty()) return nullptr;
  const nlohmann::json& first = errors->front();
  if (!first.is_object()) return nullptr;
  const auto msgs = first.find("errorMsgs");
  if (msgs == first.end() || !msgs->is_array() || msgs->empty()) return nullptr;
  return msgs->front().is_string() ? &msgs->front() : nullptr;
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
