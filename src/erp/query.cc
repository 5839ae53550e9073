/*
 * Asks the ERP for one bill or one material and hands its return text back unjudged. Both calls
 * escape the number, fill an envelope and give Ask the URL, the envelope and a lambda that picks
 * their return text out of the decoded answer. Ask posts, decodes and picks, and sets either the
 * text or the error of the QueryAnswer. The session id is used as passed in, so the login comes
 * first.
 */
#include "erp/query.h"

#include "base/text.h"
#include "erp/answer.h"
#include "erp/envelope.h"
#include "erp/http_post.h"
#include "erp/json.h"
#include "erp/service_paths.h"

namespace erp {
namespace {

// Posts `envelope` and takes the return text that `pick` finds in the answer.
template <class Pick>
QueryAnswer Ask(const Client& c, const std::string& url, const std::string& envelope,
                std::string_view element, Pick pick) {
  QueryAnswer a;
  PostResult post = PostSoap(url, envelope, c.settings().EasTimeout);
  if (post.stage != PostResult::Stage::kAnswered) {
    a.err = post.err;
    return a;
  }
  Response answer;
  const base::Error decoded = DecodeResponse(post.body, answer);
  a.text = pick(answer);
  // The text is tested before the decoding result: a return text read before decoding failed still
  // counts, and the failure is then dropped.
  if (!a.text.empty()) return a;
  if (!decoded.ok()) {
    a.err = decoded;
    return a;
  }
  // The answer decoded well but its return text is missing or empty; an empty return therefore
  // counts as a failure too.
  a.err = base::Error(base::Concat({"the answer holds no ", element, ": ", post.body}));
  return a;
}

}  // namespace

std::string QueryNumberText(std::string_view number) {
  std::string quoted;
  // The cut relies on quoted having started empty: A"1 is encoded as "A\"1", 6 bytes, and
  // substr(1, 4) leaves A\"1.
  AppendJsonString(quoted, number);
  // Without the quotation marks the codec put around it.
  return quoted.substr(1, quoted.size() - 2);
}

QueryAnswer EASWebServiceQueryBill(const Client& c, std::string_view SessionId,
                                   std::string_view billType, std::string_view number) {
  const std::string json = QueryNumberText(number);
  EnvelopeFields fields;
  fields.SessionId = SessionId;
  fields.strJson = json;
  fields.billType = billType;
  const std::string envelope = c.envelopes().ReplaceStrWebSevice("QureyBill", fields);
  return Ask(
      c, c.user().Url + std::string(kBillPath), envelope, "queryScmBillDataReturn",
      [](const Response& r) { return r.Body.QueryScmBillDataResponse.QueryScmBillDataReturn; });
}

QueryAnswer EASWebServiceQueryMaterial(const Client& c, std::string_view SessionId,
                                       std::string_view number, std::string_view url) {
  const std::string json = QueryNumberText(number);
  EnvelopeFields fields;
  fields.SessionId = SessionId;
  fields.strJson = json;
  const std::string envelope = c.envelopes().ReplaceStrWebSevice("QureyPartsStr", fields);
  std::string_view base_url = url;
  if (base_url.empty()) base_url = c.user().Url;
  return Ask(
      c, base::Concat({base_url, kMaterialPath}), envelope, "queryMaterialDataReturn",
      [](const Response& r) { return r.Body.QueryMaterialDataResponse.QueryMaterialDataReturn; });
}

}  // namespace erp
