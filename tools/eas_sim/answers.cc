/*
 * Builds the SOAP answers of the simulated ERP as text. Each builder creates an Answer, which
 * opens the envelope and Body, adds its own elements from depth 2 on, and ends with Finish, which
 * closes both. The four answers that carry JSON differ only in operation name and namespace and
 * share ReturnAnswer. Caller texts pass through XmlEscape before they are placed between tags.
 */
#include "answers.h"

#include <fmt/format.h>

#include <utility>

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

// An answer in the making: the SOAP envelope and Body around the lines that
// Add appends, laid out as `layout` says. The elements of the Body start at
// depth 2.
class Answer {
 public:
  // The opening lines are written here, so their closing tags in Finish must stay matched to them.
  explicit Answer(Layout layout) : layout_(layout) {
    Add(0, R"(<?xml version="1.0" encoding="UTF-8"?>)");
    Add(0, fmt::format(R"(<soapenv:Envelope xmlns:soapenv="{}" xmlns:xsd="{}" xmlns:xsi="{}">)",
                       kEnvelopeNs, kXsdNs, kXsiNs));
    Add(1, "<soapenv:Body>");
  }

  void Add(int depth, std::string_view line) {
    const bool indented = layout_ == Layout::kIndented;
    // At depth 3 the indented layout puts three blanks before the line and a line feed after it;
    // the compact one ignores `depth`.
    if (indented) out_.append(static_cast<size_t>(depth), ' ');
    out_.append(line);
    if (indented) out_.push_back('\n');
  }

  // Closes the Body and the envelope and hands the text over.
  std::string Finish() && {
    // Finish can be called only on an rvalue because it moves the text out, so the Answer must not
    // be used afterwards.
    Add(1, "</soapenv:Body>");
    Add(0, "</soapenv:Envelope>");
    return std::move(out_);
  }

 private:
  Layout layout_;
  std::string out_;
};

// <ns1:{op}Response> holding <{op}Return> with the escaped `text`.
std::string ReturnAnswer(std::string_view op, std::string_view ns, std::string_view text,
                         Layout layout) {
  Answer a(layout);
  // For "importBill" this opens ns1:importBillResponse, and the next element is importBillReturn.
  a.Add(2, fmt::format(R"(<ns1:{}Response soapenv:encodingStyle="{}" xmlns:ns1="{}">)", op,
                       kEncodingNs, ns));
  // {0} names both the opening and the closing tag, so they cannot differ. The JSON is an argument
  // and not part of the format string, so its braces are left alone by fmt.
  a.Add(3,
        fmt::format(R"(<{0}Return xsi:type="soapenc:string" xmlns:soapenc="{1}">{2}</{0}Return>)",
                    op, kEncodingNs, XmlEscape(text)));
  a.Add(2, fmt::format("</ns1:{}Response>", op));
  return std::move(a).Finish();
}

}  // namespace

// Goes through the input once, so the & of an entity just written is not escaped again: a<b&c
// becomes a&lt;b&amp;c. Text that is already escaped is escaped a second time. Other bytes,
// including those of UTF-8 characters, pass unchanged.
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

std::string LoginAnswer(std::string_view session_id, std::string_view user_name, Layout layout) {
  Answer a(layout);
  a.Add(2, fmt::format(R"(<ns1:loginResponse soapenv:encodingStyle="{}" xmlns:ns1="{}">)",
                       kEncodingNs, kLoginNs));
  a.Add(3, R"(<loginReturn href="#id0"/>)");
  a.Add(2, "</ns1:loginResponse>");
  // The multiRef is a sibling of loginResponse and not its child, so a reader has to follow the
  // reference to find the session. The two literals join into one tag; the blank at the end of the
  // first separates the attributes.
  a.Add(2, fmt::format(R"(<multiRef id="id0" soapenc:root="0" soapenv:encodingStyle="{0}" )"
                       R"(xsi:type="ns2:WSContext" xmlns:soapenc="{0}" xmlns:ns2="{1}">)",
                       kEncodingNs, kLoginNs));
  a.Add(3, R"(<dbType xsi:type="xsd:int">1</dbType>)");
  a.Add(3, R"(<dcName xsi:type="xsd:string">RENK</dcName>)");
  a.Add(3, R"(<password xsi:type="xsd:string" xsi:nil="true"/>)");
  a.Add(3,
        fmt::format(R"(<sessionId xsi:type="xsd:string">{}</sessionId>)", XmlEscape(session_id)));
  a.Add(3, R"(<slnName xsi:type="xsd:string">eas</slnName>)");
  a.Add(3, fmt::format(R"(<userName xsi:type="xsd:string">{}</userName>)", XmlEscape(user_name)));
  a.Add(2, "</multiRef>");
  return std::move(a).Finish();
}

std::string MaterialAnswer(std::string_view json, Layout layout) {
  return ReturnAnswer("synMaterial", kMaterialNs, json, layout);
}

std::string BillAnswer(std::string_view json, Layout layout) {
  return ReturnAnswer("importBill", kScmNs, json, layout);
}

std::string QueryBillAnswer(std::string_view json, Layout layout) {
  return ReturnAnswer("queryScmBillData", kScmNs, json, layout);
}

std::string QueryMaterialAnswer(std::string_view json, Layout layout) {
  return ReturnAnswer("queryMaterialData", kMaterialNs, json, layout);
}

std::string FaultAnswer(std::string_view code, std::string_view text, Layout layout) {
  Answer a(layout);
  a.Add(2, "<soapenv:Fault>");
  // Both children are written without a prefix, as SOAP 1.1 has them, although the Fault element
  // itself is in the envelope namespace.
  a.Add(3, fmt::format("<faultcode>{}</faultcode>", XmlEscape(code)));
  a.Add(3, fmt::format("<faultstring>{}</faultstring>", XmlEscape(text)));
  a.Add(3, "<detail/>");
  a.Add(2, "</soapenv:Fault>");
  return std::move(a).Finish();
}

}  // namespace eas_sim
