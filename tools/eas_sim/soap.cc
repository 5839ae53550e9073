#include "soap.h"

#include <expat.h>
#include <fmt/format.h>

#include <memory>
#include <vector>

namespace eas_sim {
namespace {

constexpr std::string_view kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kEncodingNs = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr std::string_view kXsdNs = "http://www.w3.org/2001/XMLSchema";
constexpr std::string_view kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";
// The stand-in's own service namespaces; easync reads answers by local name.
constexpr std::string_view kLoginNs = "urn:eas:login";
constexpr std::string_view kMaterialNs = "urn:eas:material";
constexpr std::string_view kScmNs = "urn:eas:scm";

struct ParserDeleter {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using ParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

// Parse state: the stack of open elements' target fields (null for elements
// whose text is not wanted), so text lands only in its own element.
struct ParseState {
  XML_Parser parser = nullptr;
  SoapRequest* out = nullptr;
  std::vector<std::string*> open;
  bool doctype = false;
};

std::string_view LocalName(std::string_view name) {
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string* FieldFor(SoapRequest& r, std::string_view local) {
  if (local == "SessionId") {
    return &r.session_id;
  }
  if (local == "userName") {
    return &r.user_name;
  }
  if (local == "request") {
    return &r.request;
  }
  if (local == "billType") {
    return &r.bill_type;
  }
  if (local == "billDataJSON") {
    return &r.bill_data;
  }
  return nullptr;
}

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char**) {
  auto* st = static_cast<ParseState*>(data);
  std::string* field = FieldFor(*st->out, LocalName(name));
  if (field != nullptr) {
    field->clear();  // a later occurrence replaces an earlier one
  }
  st->open.push_back(field);
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
  auto* st = static_cast<ParseState*>(data);
  if (!st->open.empty()) {
    st->open.pop_back();
  }
}

void XMLCALL OnText(void* data, const XML_Char* s, int len) {
  auto* st = static_cast<ParseState*>(data);
  if (!st->open.empty() && st->open.back() != nullptr) {
    st->open.back()->append(s, static_cast<size_t>(len));
  }
}

// A DOCTYPE could declare entities; a SOAP request never carries one.
void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* st = static_cast<ParseState*>(data);
  st->doctype = true;
  XML_StopParser(st->parser, XML_FALSE);
}

std::string TrimBlanks(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n";
  size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) {
    return {};
  }
  size_t e = s.find_last_not_of(kBlanks);
  return std::string(s.substr(b, e - b + 1));
}

std::string Envelope(std::string_view body) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<soapenv:Envelope xmlns:soapenv=\"{}\" xmlns:xsd=\"{}\" xmlns:xsi=\"{}\">\n"
      " <soapenv:Body>\n{} </soapenv:Body>\n</soapenv:Envelope>\n",
      kEnvelopeNs, kXsdNs, kXsiNs, body);
}

std::string ReturnAnswer(std::string_view op, std::string_view ret, std::string_view ns,
                         std::string_view json) {
  return Envelope(
      fmt::format("  <ns1:{0} soapenv:encodingStyle=\"{1}\" xmlns:ns1=\"{2}\">\n"
                  "   <{3} xsi:type=\"soapenc:string\" xmlns:soapenc=\"{1}\">{4}</{3}>\n"
                  "  </ns1:{0}>\n",
                  op, kEncodingNs, ns, ret, XmlEscape(json)));
}

}  // namespace

SoapRequest ParseSoapRequest(std::string_view body) {
  SoapRequest req;
  ParserPtr parser(XML_ParserCreate("UTF-8"));
  if (!parser) {
    req.error = "out of memory";
    return req;
  }
  ParseState st{parser.get(), &req, {}, false};
  XML_SetUserData(parser.get(), &st);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnText);
  XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
  if (XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), XML_TRUE) !=
      XML_STATUS_OK) {
    req.error =
        st.doctype ? "DOCTYPE not allowed" : XML_ErrorString(XML_GetErrorCode(parser.get()));
  }
  req.session_id = TrimBlanks(req.session_id);
  return req;
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string LoginAnswer(std::string_view session_id, std::string_view user_name) {
  return Envelope(
      fmt::format("  <ns1:loginResponse soapenv:encodingStyle=\"{0}\" xmlns:ns1=\"{1}\">\n"
                  "   <loginReturn href=\"#id0\"/>\n"
                  "  </ns1:loginResponse>\n"
                  "  <multiRef id=\"id0\" soapenc:root=\"0\" soapenv:encodingStyle=\"{0}\" "
                  "xsi:type=\"ns2:WSContext\" xmlns:soapenc=\"{0}\" xmlns:ns2=\"{1}\">\n"
                  "   <dbType xsi:type=\"xsd:int\">1</dbType>\n"
                  "   <dcName xsi:type=\"xsd:string\">RENK</dcName>\n"
                  "   <password xsi:type=\"xsd:string\" xsi:nil=\"true\"/>\n"
                  "   <sessionId xsi:type=\"xsd:string\">{2}</sessionId>\n"
                  "   <slnName xsi:type=\"xsd:string\">eas</slnName>\n"
                  "   <userName xsi:type=\"xsd:string\">{3}</userName>\n"
                  "  </multiRef>\n",
                  kEncodingNs, kLoginNs, XmlEscape(session_id), XmlEscape(user_name)));
}

std::string MaterialAnswer(std::string_view json) {
  return ReturnAnswer("synMaterialResponse", "synMaterialReturn", kMaterialNs, json);
}

std::string BillAnswer(std::string_view json) {
  return ReturnAnswer("importBillResponse", "importBillReturn", kScmNs, json);
}

std::string FaultAnswer(std::string_view code, std::string_view text) {
  return Envelope(
      fmt::format("  <soapenv:Fault>\n"
                  "   <faultcode>{}</faultcode>\n"
                  "   <faultstring>{}</faultstring>\n"
                  "   <detail/>\n"
                  "  </soapenv:Fault>\n",
                  XmlEscape(code), XmlEscape(text)));
}

}  // namespace eas_sim
