/*
 * Sends bills to the ERP in one SOAP exchange and judges the answer. The filled envelope goes to
 * CallSoap, and the import result found in the decoded answer goes to JudgeBillReturn, whose error
 * and delivery state become the caller's.
 */
#include "erp/bill_import.h"

#include <string_view>

#include "erp/bill_verdict.h"
#include "erp/envelope.h"
#include "erp/http_post.h"
#include "erp/service_paths.h"

namespace erp {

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
  // Stored before the error check, so a failed exchange also reports how far it got; the verdict
  // overwrites it later.
  got = DeliveryOf(x);
  if (!x.err.ok()) return x.err;

  // R goes to standard output as it came, before it is judged.
  const std::string& r = x.answer.Body.ImportBillResponse.ImportBillReturn;
  if (!r.empty()) c.out().Out(r);
  const BillVerdict verdict = JudgeBillReturn(r, x.body);
  if (verdict.no_status) c.out().Err(x.body);
  got = verdict.delivery;
  return verdict.err;
}

}  // namespace erp
