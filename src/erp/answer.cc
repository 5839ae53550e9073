#include "erp/answer.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>

#include "base/c_handle.h"
#include "erp/answer_scan.h"
#include "erp/answer_tree.h"

namespace erp {
namespace {

using ParserHandle = base::CHandle<XML_ParserStruct, XML_ParserFree>;

// Hands expat's events to the answer tree; remembers a failure found by our
// own checks, which stops the parser.
struct Decoder {
  explicit Decoder(XML_Parser p, Response& out) : parser(p), tree(out) {}

  XML_Parser parser;
  AnswerTree tree;
  bool root_closed = false;
  std::string failure;

  void Fail(std::string why) {
    if (failure.empty()) failure = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }

  void End() {
    if (!tree.Close()) return;
    // Nothing after the root's end tag is read.
    root_closed = true;
    XML_StopParser(parser, XML_FALSE);
  }
};

Decoder& Self(void* user_data) { return *static_cast<Decoder*>(user_data); }

void OnStart(void* ud, const XML_Char* name, const XML_Char** /*atts*/) {
  Self(ud).tree.Open(name);
}
void OnEnd(void* ud, const XML_Char* /*name*/) { Self(ud).End(); }
void OnText(void* ud, const XML_Char* s, int len) {
  Self(ud).tree.Text(std::string_view(s, static_cast<std::size_t>(len)));
}

bool IsUtf8Name(std::string_view enc) {
  constexpr std::string_view kUtf8 = "utf-8";
  return enc.size() == kUtf8.size() &&
         std::equal(enc.begin(), enc.end(), kUtf8.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
}

void OnXmlDecl(void* ud, const XML_Char* /*version*/, const XML_Char* encoding,
               int /*standalone*/) {
  if (encoding != nullptr && !IsUtf8Name(encoding)) {
    Self(ud).Fail(std::string("xml: encoding \"") + encoding +
                  "\" declared, only UTF-8 is accepted");
  }
}

void OnDoctype(void* ud, const XML_Char* /*name*/, const XML_Char* /*sysid*/,
               const XML_Char* /*pubid*/, int /*has_internal_subset*/) {
  Self(ud).Fail("xml: a document type declaration is not accepted");
}

// Feeds the whole body to the parser; returns expat's status of the last call.
XML_Status Feed(XML_Parser p, std::string_view body) {
  constexpr std::size_t kChunk = INT_MAX / 2;
  for (;;) {
    const std::size_t n = std::min(body.size(), kChunk);
    const bool last = n == body.size();
    const XML_Status st = XML_Parse(p, body.data(), static_cast<int>(n), last ? 1 : 0);
    if (st != XML_STATUS_OK || last) return st;
    body.remove_prefix(n);
  }
}

// The calling thread's parser, reset for a new document. Creating a parser
// per answer cost its allocations and a getrandom call for its hash salt on
// every record; the salt is now drawn once per process, so it stays
// unpredictable from outside. Null when no parser can be made.
XML_Parser FreshParser() {
  static const unsigned long salt = [] {
    std::random_device random;
    const unsigned long s = (static_cast<unsigned long>(random()) << 32) ^ random();
    return s != 0 ? s : 1UL;  // 0 would ask expat to draw one per document
  }();
  thread_local ParserHandle parser(XML_ParserCreate("UTF-8"));
  if (!parser || XML_ParserReset(parser.get(), "UTF-8") != XML_TRUE) return nullptr;
  XML_SetHashSalt(parser.get(), salt);
  return parser.get();
}

}  // namespace

base::Error DecodeResponse(std::string_view body, Response& out) {
  // The usual answer takes the scanner's road, which costs a small part of
  // expat's; whatever the scanner is not sure of goes to expat, with its
  // checks and failure texts.
  if (ScanResponse(body, out)) return base::Error();
  return DecodeResponseWithExpat(body, out);
}

base::Error DecodeResponseWithExpat(std::string_view body, Response& out) {
  if (body.empty()) return base::Error("EOF");
  if (body.starts_with("\xFE\xFF") || body.starts_with("\xFF\xFE")) {
    return base::Error("xml: UTF-16 documents are not accepted");
  }
  XML_Parser parser = FreshParser();
  if (parser == nullptr) return base::Error("xml: cannot create the parser");
  Decoder d(parser, out);
  XML_SetUserData(parser, &d);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser, OnText);
  XML_SetXmlDeclHandler(parser, OnXmlDecl);
  XML_SetStartDoctypeDeclHandler(parser, OnDoctype);

  const XML_Status st = Feed(parser, body);
  if (!d.failure.empty()) return base::Error(d.failure);
  if (st == XML_STATUS_OK || d.root_closed) return base::Error();
  const XML_Error code = XML_GetErrorCode(parser);
  // A body without any element (white space, comments) ends like an empty one.
  if (!d.tree.root_seen() && code == XML_ERROR_NO_ELEMENTS) return base::Error("EOF");
  return base::Error("xml: " + std::string(XML_ErrorString(code)) + " (line " +
                     std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
                     std::to_string(XML_GetCurrentColumnNumber(parser)) + ")");
}

}  // namespace erp
