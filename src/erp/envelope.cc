/*
 * Builds the SOAP request text for six ERP operations. The constructor assembles one template per
 * operation from Envelope, Param and SessionHeader, with placeholders such as strJson? where
 * values belong, and keeps the set in t_. ReplaceStrWebSevice then picks a template by its kind
 * name and fills it. Values carry no names at that point, so each Fill call must list them in the
 * order in which the constructor listed the placeholders.
 */
#include "erp/envelope.h"

#include <array>
#include <memory>
#include <utility>

namespace erp {
namespace {

constexpr std::string_view kXsi = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view kXsd = "http://www.w3.org/2001/XMLSchema";
constexpr std::string_view kSoapEnv = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kSoapEnc = "http://schemas.xmlsoap.org/soap/encoding/";

std::string Envelope(std::string_view prefix, std::string_view ns, std::string_view header,
                     std::string_view operation, std::string_view params, bool final_lf) {
  std::string t;
  t.append("<soapenv:Envelope xmlns:xsi=\"").append(kXsi);
  t.append("\" xmlns:xsd=\"").append(kXsd);
  t.append("\" xmlns:soapenv=\"").append(kSoapEnv);
  t.append("\" xmlns:").append(prefix).append("=\"").append(ns).append("\">\n");
  // header and, further down, params must end in their own line feed, because the next tag is
  // appended straight after them.
  t.append(header);
  t.append("   <soapenv:Body>\n");
  t.append("      <").append(prefix).append(":").append(operation);
  t.append(" soapenv:encodingStyle=\"").append(kSoapEnc).append("\">\n");
  t.append(params);
  t.append("      </").append(prefix).append(":").append(operation).append(">\n");
  t.append("   </soapenv:Body>\n");
  t.append("</soapenv:Envelope>");
  if (final_lf) t.append("\n");
  return t;
}

// One parameter line at indent 9. Text types carry the encoding namespace.
std::string Param(std::string_view name, std::string_view type, std::string_view content) {
  std::string p = "         <";
  p.append(name).append(" xsi:type=\"").append(type).append("\"");
  if (type == "xsd:string" || type == "soapenc:string") {
    p.append(" xmlns:soapenc=\"").append(kSoapEnc).append("\"");
  }
  p.append(">").append(content).append("</").append(name).append(">\n");
  return p;
}

// The five-line session header; its first line is indented by `indent`.
std::string SessionHeader(std::string_view login_ns, int indent) {
  // indent must not be negative: the cast would turn -1 into a huge length.
  std::string h(static_cast<std::size_t>(indent), ' ');
  h.append("<soapenv:Header>\n");
  h.append("        <ns1:SessionId\n");
  // The text SessionId? must stay equal to kSessionId, which the templates with this header list
  // as their placeholder.
  h.append("            xmlns:ns1=\"").append(login_ns).append("\">SessionId?\n");
  h.append("        </ns1:SessionId>\n");
  h.append("    </soapenv:Header>\n");
  return h;
}

}  // namespace

// Each kind's template with its placeholders in replacement order.
struct Envelopes::Templates {
  EnvelopeTemplate login, logout, insert_parts, import_bill, query_bill, query_parts;
};

namespace {

// The question mark keeps a placeholder apart from the element of the same name: in the userName
// parameter only the content matches, not the tags.
constexpr std::string_view kUserName = "userName?";
constexpr std::string_view kPassword = "password?";
constexpr std::string_view kSlnName = "slnName?";
constexpr std::string_view kDcName = "dcName?";
constexpr std::string_view kLanguage = "language?";
constexpr std::string_view kDbType = "dbType?";
constexpr std::string_view kSessionId = "SessionId?";
constexpr std::string_view kStrJson = "strJson?";
constexpr std::string_view kBillType = "billType?";

}  // namespace

Envelopes::Envelopes(const Namespaces& ns) {
  const std::string_view login_ns = ns.login;
  const std::string_view material_ns = ns.material;
  const std::string_view scm_ns = ns.scm;
  constexpr std::string_view kEmptyHeader = "   <soapenv:Header/>\n";
  constexpr std::string_view kStr = "xsd:string";
  constexpr std::string_view kEnc = "soapenc:string";
  // Both queries wrap the caller's value in a JSON object, so strJson is a bare number there: A1
  // is sent as {"number":"A1"}. The inner strJson? must match kStrJson.
  constexpr std::string_view kNumberJson = "{\"number\":\"strJson?\"}";
  auto t = std::make_shared<Templates>();
  t->login = EnvelopeTemplate(
      Envelope("log", login_ns, kEmptyHeader, "login",
               Param("userName", kStr, kUserName) + Param("password", kStr, kPassword) +
                   Param("slnName", kStr, kSlnName) + Param("dcName", kStr, kDcName) +
                   Param("language", kStr, kLanguage) + Param("dbType", "xsd:int", kDbType),
               true),
      {kUserName, kPassword, kSlnName, kDcName, kLanguage, kDbType});
  // Logout carries no session id: its header is empty, and the user, slnName, dcName and language
  // go as parameters.
  t->logout = EnvelopeTemplate(
      Envelope("log", login_ns, kEmptyHeader, "logout",
               Param("userName", kEnc, kUserName) + Param("slnName", kEnc, kSlnName) +
                   Param("dcName", kEnc, kDcName) + Param("language", kEnc, kLanguage),
               true),
      {kUserName, kSlnName, kDcName, kLanguage});
  // The session header takes the login namespace even though the operation itself belongs to the
  // material one; the bill templates do the same.
  t->insert_parts =
      EnvelopeTemplate(Envelope("web", material_ns, SessionHeader(login_ns, 4), "synMaterial",
                                Param("request", kEnc, kStrJson), true),
                       {kSessionId, kStrJson});
  // billStatus is fixed at 2 in the template, so no caller can set it. The placeholder list puts
  // strJson before billType, unlike the text, and the Fill call follows the list.
  t->import_bill = EnvelopeTemplate(
      Envelope("app", scm_ns, SessionHeader(login_ns, 3), "importBill",
               Param("billType", kEnc, kBillType) + Param("billDataJSON", kEnc, kStrJson) +
                   Param("billStatus", "xsd:int", "2"),
               true),
      {kSessionId, kStrJson, kBillType});
  t->query_bill = EnvelopeTemplate(
      Envelope("app", scm_ns, SessionHeader(login_ns, 3), "queryScmBillData",
               Param("billType", kEnc, kBillType) + Param("request", kEnc, kNumberJson), false),
      {kSessionId, kStrJson, kBillType});
  t->query_parts =
      EnvelopeTemplate(Envelope("web", material_ns, SessionHeader(login_ns, 4), "queryMaterialData",
                                Param("request", kEnc, kNumberJson), false),
                       {kSessionId, kStrJson});
  // Stored only once all six templates are built; ReplaceStrWebSevice reads them through a const
  // pointer.
  t_ = std::move(t);
}

// Kind names are compared exactly, odd spellings included, so a change here must be made at the
// callers too. An unknown kind gives an empty string, not an error.
std::string Envelopes::ReplaceStrWebSevice(std::string_view typeIn, const EnvelopeFields& f) const {
  // The names bind to the members of EnvelopeFields by position. Reordering members of the same
  // type there would still compile but send values in the wrong places.
  const auto& [userName, password, slnName, dcName, language, dbType, SessionId, strJson,
               billType] = f;
  const Templates* t = t_.get();
  if (typeIn == "login") {
    return t->login.Fill(std::array{userName, password, slnName, dcName, language, dbType});
  }
  if (typeIn == "logout") return t->logout.Fill(std::array{userName, slnName, dcName, language});
  if (typeIn == "QureyBill") return t->query_bill.Fill(std::array{SessionId, strJson, billType});
  if (typeIn == "InsertParts") return t->insert_parts.Fill(std::array{SessionId, strJson});
  if (typeIn == "QureyPartsStr") return t->query_parts.Fill(std::array{SessionId, strJson});
  if (typeIn == "InsertPartsuselaidStr") {
    return t->import_bill.Fill(std::array{SessionId, strJson, billType});
  }
  return {};
}

}  // namespace erp
