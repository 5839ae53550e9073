#include "erp/envelope.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/text.h"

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
  std::string h(static_cast<std::size_t>(indent), ' ');
  h.append("<soapenv:Header>\n");
  h.append("        <ns1:SessionId\n");
  h.append("            xmlns:ns1=\"").append(login_ns).append("\">SessionId?\n");
  h.append("        </ns1:SessionId>\n");
  h.append("    </soapenv:Header>\n");
  return h;
}

}  // namespace

struct Envelopes::Templates {
  std::string login, logout, insert_parts, import_bill, query_bill, query_parts;
};

Envelopes::Envelopes(const Namespaces& ns) {
  const std::string_view login_ns = ns.login;
  const std::string_view material_ns = ns.material;
  const std::string_view scm_ns = ns.scm;
  constexpr std::string_view kEmptyHeader = "   <soapenv:Header/>\n";
  constexpr std::string_view kStr = "xsd:string";
  constexpr std::string_view kEnc = "soapenc:string";
  constexpr std::string_view kNumberJson = "{\"number\":\"strJson?\"}";
  auto t = std::make_shared<Templates>();
  t->login =
      Envelope("log", login_ns, kEmptyHeader, "login",
               Param("userName", kStr, "userName?") + Param("password", kStr, "password?") +
                   Param("slnName", kStr, "slnName?") + Param("dcName", kStr, "dcName?") +
                   Param("language", kStr, "language?") + Param("dbType", "xsd:int", "dbType?"),
               true);
  t->logout = Envelope("log", login_ns, kEmptyHeader, "logout",
                       Param("userName", kEnc, "userName?") + Param("slnName", kEnc, "slnName?") +
                           Param("dcName", kEnc, "dcName?") + Param("language", kEnc, "language?"),
                       true);
  t->insert_parts = Envelope("web", material_ns, SessionHeader(login_ns, 4), "synMaterial",
                             Param("request", kEnc, "strJson?"), true);
  t->import_bill =
      Envelope("app", scm_ns, SessionHeader(login_ns, 3), "importBill",
               Param("billType", kEnc, "billType?") + Param("billDataJSON", kEnc, "strJson?") +
                   Param("billStatus", "xsd:int", "2"),
               true);
  t->query_bill =
      Envelope("app", scm_ns, SessionHeader(login_ns, 3), "queryScmBillData",
               Param("billType", kEnc, "billType?") + Param("request", kEnc, kNumberJson), false);
  t->query_parts = Envelope("web", material_ns, SessionHeader(login_ns, 4), "queryMaterialData",
                            Param("request", kEnc, kNumberJson), false);
  t_ = std::move(t);
}

namespace {

// A placeholder and the value that replaces it, in replacement order.
struct Fill {
  std::string_view placeholder;
  std::string_view value;
};

std::string Apply(std::string text, std::initializer_list<Fill> fills) {
  for (const Fill& f : fills) text = base::ReplaceAll(text, f.placeholder, XmlEscape(f.value));
  return text;
}

}  // namespace

std::string XmlEscape(std::string_view s) {
  // Most values (the material JSON has its & < > escaped already) hold none
  // of the three: one scan and one copy instead of a character at a time.
  const auto special = [](char c) { return c == '&' || c == '<' || c == '>'; };
  if (std::none_of(s.begin(), s.end(), special)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string Envelopes::ReplaceStrWebSevice(std::string_view typeIn, const EnvelopeFields& f) const {
  const auto& [userName, password, slnName, dcName, language, dbType, SessionId, strJson,
               billType] = f;
  const Templates* t = t_.get();
  if (typeIn == "login") {
    return Apply(t->login, {{"userName?", userName},
                            {"password?", password},
                            {"slnName?", slnName},
                            {"dcName?", dcName},
                            {"language?", language},
                            {"dbType?", dbType}});
  }
  if (typeIn == "logout") {
    return Apply(t->logout, {{"userName?", userName},
                             {"slnName?", slnName},
                             {"dcName?", dcName},
                             {"language?", language}});
  }
  if (typeIn == "QureyBill") {
    return Apply(t->query_bill,
                 {{"SessionId?", SessionId}, {"strJson?", strJson}, {"billType?", billType}});
  }
  if (typeIn == "InsertParts") {
    return Apply(t->insert_parts, {{"SessionId?", SessionId}, {"strJson?", strJson}});
  }
  if (typeIn == "QureyPartsStr") {
    return Apply(t->query_parts, {{"SessionId?", SessionId}, {"strJson?", strJson}});
  }
  if (typeIn == "InsertPartsuselaidStr") {
    return Apply(t->import_bill,
                 {{"SessionId?", SessionId}, {"strJson?", strJson}, {"billType?", billType}});
  }
  return {};
}

}  // namespace erp
