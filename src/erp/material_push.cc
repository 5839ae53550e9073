#include "erp/material_push.h"

#include "base/text.h"
#include "erp/envelope.h"
#include "erp/http_post.h"
#include "erp/material_verdict.h"
#include "erp/service_paths.h"

namespace erp {

void Parts::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  WriteField(w, "materialNumber", MaterialNumber);
  WriteField(w, "materialName", MaterialName);
  WriteField(w, "materialGroup", MaterialGroup);
  WriteField(w, "model", Model);
  WriteField(w, "baseUnit", BaseUnit);
  WriteField(w, "status", Status);
  WriteField(w, "kaClass", KaClass);
  w.EndObject();
}

base::Error EASWebServicInsertParts(const Client& c, std::string_view SessionId, const Parts& parts,
                                    std::string_view url,
                                    const std::function<void()>& while_waiting,
                                    Delivery* delivery) {
  Delivery ignored = Delivery::kNotSent;
  Delivery& got = delivery != nullptr ? *delivery : ignored;
  got = Delivery::kNotSent;
  // Our encoder cannot fail on this record, so there is no encoding failure.
  const std::string json = Encode(parts);
  std::string_view base_url = url;
  if (base_url.empty()) base_url = c.user().Url;
  EnvelopeFields fields;
  fields.SessionId = SessionId;
  fields.strJson = json;
  const std::string envelope = c.envelopes().ReplaceStrWebSevice("InsertParts", fields);

  // The JSON line goes to standard error once the request is on its way, so
  // that writing it overlaps the ERP's work; it still comes before anything
  // the call prints, and also when nothing could be sent.
  SoapExchange x = CallSoap(c, base::Concat({base_url, kMaterialPath}), envelope, [&] {
    c.out().Err(json);
    if (while_waiting) while_waiting();
  });
  got = DeliveryOf(x);
  if (!x.err.ok()) return x.err;

  base::Error verdict =
      JudgeMaterialReturn(x.answer.Body.SynMaterialResponse.SynMaterialReturn, x.body);
  // Without a verdict the failure's text is the whole answer body.
  got = !verdict.ok() && verdict.text() == x.body ? Delivery::kNoVerdict : Delivery::kVerdict;
  return verdict;
}

}  // namespace erp
