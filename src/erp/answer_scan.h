#pragma once

// The quick road for the ERP's usual answers, in front of the expat decoder.

#include <string_view>

#include "erp/answer.h"

namespace erp {

// Decodes `body` into `out` and returns true when the body is a document of
// the narrow form the ERP sends, giving exactly the Response DecodeResponse's
// expat road gives for it (records appended to `out`, fields that appear
// replaced). The form: an optional declaration `<?xml version="1.0"` with an
// optional `encoding="UTF-8"` (any case), blanks, tabs and line feeds between
// the markup, one root element; ASCII element and attribute names with at most
// one ':'; quoted attribute values without '<' or '&', no name twice on one
// element; text of valid UTF-8 XML characters other than carriage return and
// DEL, without "]]>", with the references &lt; &gt; &amp; &quot; &apos; and
// numeric references to XML characters (tab, line feed or printable); end
// tags matching their start tags; nothing after the root but blanks, tabs
// and line feeds.
//
// Returns false and leaves `out` untouched for anything else (a comment, CDATA,
// a processing instruction, a document type, a byte order mark, a carriage
// return, another encoding, a body cut short, anything malformed): the caller
// then decodes the body with expat, which gives the failure texts. Pure
// function of its input: any thread.
bool ScanResponse(std::string_view body, Response& out);

}  // namespace erp
