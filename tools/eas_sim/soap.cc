/*
 * Runs a request body through expat in one pass and collects the wanted text into a SoapRequest.
 * The callbacks share one ParseState: OnStart pushes an entry for each opened element, OnText
 * appends to the field on top, and OnEnd pops it. Failures come back in the result's error string.
 */
#include "soap.h"

#include <expat.h>

#include <memory>
#include <vector>

namespace eas_sim {
namespace {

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
  std::size_t body_depth = 0;  // the depth of the open Body element; 0: none
  bool doctype = false;
};

// The parser does no namespace processing, so names arrive with their prefix: "soapenv:Body" gives
// "Body", and a name without a colon comes back whole.
std::string_view LocalName(std::string_view name) {
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Matches by name alone, at whatever depth. The pointer refers into `r`, which must stay in place
// while it is on the stack.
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
  const std::string_view local = LocalName(name);
  // With Envelope and Body open, the stack size and body_depth are both 2, so only a direct child
  // of Body passes; the empty() test keeps the first.
  if (st->body_depth != 0 && st->open.size() == st->body_depth && st->out->operation.empty()) {
    st->out->operation = std::string(local);
  }
  if (local == "Body" && st->body_depth == 0) {
    st->body_depth = st->open.size() + 1;
  }
  std::string* field = FieldFor(*st->out, local);
  if (field != nullptr) {
    field->clear();  // a later occurrence replaces an earlier one
  }
  // Null is pushed too, which keeps OnEnd's pops in step and a nested element's text out of its
  // parent's field.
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
    // expat may deliver one element's text in several pieces, hence the append.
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

}  // namespace

SoapRequest ParseSoapRequest(std::string_view body) {
  SoapRequest req;
  ParserPtr parser(XML_ParserCreate("UTF-8"));
  if (!parser) {
    req.error = "out of memory";
    return req;
  }
  ParseState st{parser.get(), &req, {}, 0, false};
  XML_SetUserData(parser.get(), &st);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnText);
  XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
  if (XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), XML_TRUE) !=
      XML_STATUS_OK) {
    // A stopped parser reports only an abort, so the flag selects the more telling text.
    req.error =
        st.doctype ? "DOCTYPE not allowed" : XML_ErrorString(XML_GetErrorCode(parser.get()));
  }
  req.session_id = TrimBlanks(req.session_id);
  return req;
}

}  // namespace eas_sim
