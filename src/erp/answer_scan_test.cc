/*
 * Holds the fast scanner to expat's reading of the same bytes. Small wrappers build a body for
 * ScanResponse, and whatever the scanner takes is decoded again by DecodeResponseWithExpat so that
 * the two Responses can be compared whole. One table lists bodies it has to take, another those it
 * has to decline without touching the Response, and a sweep moves single bytes through long runs.
 * The last test goes through DecodeResponse to see that a declined body still gets expat's result.
 */
#include "erp/answer_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "erp/answer.h"

namespace erp {
namespace {

constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Makes the top elements of `body` direct children of Body, where AnswerTree looks for a multiRef
// or a response element. Nothing is escaped, which lets a row pass broken markup and obliges it to
// write its own references.
std::string Wrap(const std::string& body) {
  return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<soapenv:Body>" +
         body + "</soapenv:Body></soapenv:Envelope>";
}

// `text` goes unescaped into the field read as SynMaterialReturn. The prefixes xsi and soapenc are
// not declared in this wrapper, so rows decode only as long as neither decoder insists on bound
// prefixes.
std::string Material(const std::string& text) {
  return Wrap(
      "<ns1:synMaterialResponse xmlns:ns1=\"urn:eas:material\"><synMaterialReturn "
      "xsi:type=\"soapenc:string\">" +
      text + "</synMaterialReturn></ns1:synMaterialResponse>");
}

// A Response as a caller might hand it in, not fresh: the scanner must add to
// it exactly as expat does, and leave it alone when it hands a body over.
Response Prefilled() {
  Response r;
  r.Body.Record.push_back({"old"});
  r.Body.SynMaterialResponse.SynMaterialReturn = "old syn";
  r.Body.ImportBillResponse.ImportBillReturn = "old bill";
  return r;
}

// What the ERP's answers look like, in both of eas-sim's layouts.
const std::string kLogin =
    std::string(kDecl) +
    "\n<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\n <soapenv:Body>\n"
    "  <ns1:loginResponse soapenv:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:ns1=\"urn:eas:login\">\n   <loginReturn href=\"#id0\"/>\n  </ns1:loginResponse>\n"
    "  <multiRef id=\"id0\" soapenc:root=\"0\" xsi:type=\"ns2:WSContext\">\n"
    "   <dbType xsi:type=\"xsd:int\">1</dbType>\n"
    "   <password xsi:type=\"xsd:string\" xsi:nil=\"true\"/>\n"
    "   <sessionId xsi:type=\"xsd:string\">S-1&amp;2</sessionId>\n  </multiRef>\n"
    " </soapenv:Body>\n</soapenv:Envelope>\n";

// Agreement with expat is not enough on its own: both decoders report to the same AnswerTree and
// would share a mistake made there. The rows therefore also spell out the sessions and the text
// they expect.
TEST(AnswerScanTest, HandlesTheUsualAnswersExactlyAsExpat) {
  struct Case {
    std::string name;  // the fault the row guards against
    std::string body;
    // References are expected as UTF-8 bytes: &#20013; is U+4E2D and becomes E4 B8 AD, while
    // &#x00063; is a plain c despite its leading zeros.
    std::string syn;                    // the synMaterialReturn expected ("old syn" when absent)
    // One entry for each multiRef directly below Body, empty when it has no sessionId. In the row
    // with the skipped child, the i element sets the skip depth to 1 and the sessionId inside it
    // to 2; collecting resumes at 0, so S and 1 join to "S1" and q is lost.
    std::vector<std::string> sessions;  // the records expected after "old"
  } cases[] = {
      {"the indented login answer", kLogin, "old syn", {"S-1&2"}},
      {"the predefined entities",
       std::string(kDecl) + Material("{&quot;success&quot;:&quot;1&quot;,&apos;&lt;&gt;&amp;}"),
       "{\"success\":\"1\",'<>&}",
       {}},
      {"numeric references of every length, leading zeros, hex in both cases",
       Material("&#65;&#x42;&#x00063;&#xe9;&#20013;&#x1F600;&#9;&#10;&#xFFFD;"),
       "ABc\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\t\n\xEF\xBF\xBD",
       {}},
      {"UTF-8 text of two, three and four bytes",
       Material("caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 \xC2\x80"),
       "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 \xC2\x80",
       {}},
      {"markup characters that need no escape in text",
       Material("a > b ] c ]] d \"'"),
       "a > b ] c ]] d \"'",
       {}},
      {"an empty field element, in both forms",
       Wrap("<multiRef><sessionId/></multiRef><multiRef><sessionId></sessionId></multiRef>"),
       "old syn",
       {"", ""}},
      {"a field's text around a skipped child",
       Wrap("<multiRef><sessionId a='1'>S<i>zz<sessionId>q</sessionId></i>1</sessionId>"
            "</multiRef>"),
       "old syn",
       {"S1"}},
      {"a multiRef without sessionId still adds a record", Wrap("<multiRef/>"), "old syn", {""}},
      {"no declaration, lower-case encoding, single quotes, blanks before ?>",
       "<?xml version='1.0' encoding='utf-8' ?>\n\t" + Material("x"),
       "x",
       {}},
      {"a declaration without encoding", "<?xml version=\"1.0\"?>" + Material("y"), "y", {}},
      {"blanks, tabs and line feeds inside tags and after the root",
       "<E\n\ta=\"1\"\tb='2' ><Body ><multiRef\n><sessionId>S</sessionId\n></multiRef ></Body\t>"
       "</E> \n\t\n",
       "old syn",
       {"S"}},
      {"attribute values with quotes, '>' and UTF-8",
       "<E a=\"it's > \xC3\xA9\" b='say \"hi\"'><Body/></E>",
       "old syn",
       {}},
      {"a fault fills nothing",
       Wrap("<soapenv:Fault><faultcode>soapenv:Server</faultcode><faultstring>boom"
            "</faultstring><detail/></soapenv:Fault>"),
       "old syn",
       {}},
      {"a root without Body", "<E/>", "old syn", {}},
  };
  for (const Case& c : cases) {
    Response fast = Prefilled();
    ASSERT_TRUE(ScanResponse(c.body, fast)) << c.name;
    Response slow = Prefilled();
    // Expat is called directly, because DecodeResponse has the scanner in front and could compare
    // it with itself.
    const base::Error err = DecodeResponseWithExpat(c.body, slow);
    EXPECT_TRUE(err.ok()) << c.name << ": " << err.text();
    EXPECT_EQ(fast, slow) << c.name;
    std::vector<std::string> sessions;
    for (const rqRecord& r : fast.Body.Record) sessions.push_back(r.SessionId);
    sessions.erase(sessions.begin());  // "old"
    EXPECT_EQ(sessions, c.sessions) << c.name;
    EXPECT_EQ(fast.Body.SynMaterialResponse.SynMaterialReturn, c.syn) << c.name;
    EXPECT_EQ(fast.Body.ImportBillResponse.ImportBillReturn, "old bill") << c.name;
  }
}

// A declined body need not be malformed: CDATA, comments and carriage returns are XML that expat
// can decode, while other rows are errors whose text expat must supply.
TEST(AnswerScanTest, HandsOverWhatItIsNotSureOf) {
  struct Case {
    const char* name;  // what the scanner must not decide itself
    // A std::string because some rows hold NUL bytes and need an explicit length: the UTF-16 row
    // is a mark of 2 bytes and 4 characters of 2 bytes, 10 in all. The body cut short ends after
    // 60 characters, inside the quoted namespace value of the Envelope tag.
    std::string body;
  } cases[] = {
      {"an empty body", ""},
      {"only white space", " \n"},
      {"a comment", Material("a<!-- c -->b")},
      {"a comment before the root", "<!-- c -->" + Material("a")},
      {"CDATA", Material("<![CDATA[<&>]]>")},
      {"a processing instruction", Material("a<?pi x?>")},
      {"another target than xml", "<?xml-stylesheet href=\"a\"?>" + Material("a")},
      {"a document type", "<!DOCTYPE E><E/>"},
      {"a carriage return in text (expat turns it into a line feed)", Material("a\rb")},
      {"a carriage return between tags", std::string(kDecl) + "\r\n" + Material("a")},
      {"a carriage return by reference", Material("a&#13;b")},
      {"a UTF-8 byte order mark", "\xEF\xBB\xBF" + Material("a")},
      {"a UTF-16 byte order mark", std::string("\xFF\xFE<\0E\0/\0>\0", 10)},
      {"white space before the declaration", " " + std::string(kDecl) + Material("a")},
      {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + Material("a")},
      {"a standalone flag", "<?xml version=\"1.0\" standalone=\"yes\"?>" + Material("a")},
      {"another version", "<?xml version=\"1.1\"?>" + Material("a")},
      {"a name with a byte >= 0x80", "<E\xC3\xA9/>"},
      {"a name with a control character", "<E\x01/>"},
      {"a name with two colons", "<a:b:c/>"},
      {"a name ending in a colon", "<a:/>"},
      {"a name starting with a digit", "<1a/>"},
      {"invalid UTF-8 in text", Material("\xE9")},
      {"an overlong sequence", Material("\xC0\xAF")},
      {"a surrogate", Material("\xED\xA0\x80")},
      {"U+FFFE", Material("\xEF\xBF\xBE")},
      {"beyond U+10FFFF", Material("\xF4\x90\x80\x80")},
      {"a sequence cut short by the end", "<E>\xE4\xB8"},
      {"a control character in text", Material("a\x01")},
      {"a NUL in text", Material(std::string("a\0b", 3))},
      {"DEL in text", Material("a\x7F")},
      {"]]> in text", Material("a]]>b")},
      {"an undefined entity", Material("&nbsp;")},
      {"an entity without ';'", Material("&amp b")},
      {"a reference to NUL", Material("&#0;")},
      {"a reference to a surrogate", Material("&#xD800;")},
      {"a reference beyond U+10FFFF", Material("&#x110000;")},
      {"a very long reference", Material("&#99999999999999999999;")},
      {"a reference to U+FFFF", Material("&#xFFFF;")},
      {"an upper-case X in a reference", Material("&#X41;")},
      {"a reference without digits", Material("&#;")},
      {"a duplicate attribute", "<E a=\"1\" a='2'/>"},
      {"attributes without white space between", "<E a=\"1\"b=\"2\"/>"},
      {"blanks around '='", "<E a = \"1\"/>"},
      {"an unquoted attribute value", "<E a=1/>"},
      {"'<' in an attribute value", "<E a=\"<\"/>"},
      {"'&' in an attribute value", "<E a=\"&amp;\"/>"},
      {"a carriage return in an attribute value", "<E a=\"\r\"/>"},
      {"a mismatched end tag", Material("a</oops>")},
      {"an end tag with another prefix", "<a:E></b:E>"},
      {"a body cut short", Material("a").substr(0, 60)},
      {"an end tag before any start tag", "</E>"},
      {"text before the root", "x<E/>"},
      {"a second root", "<E/><F/>"},
      {"text after the root", "<E/>x"},
      {"garbage after the root", Material("a") + "<<garbage"},
  };
  for (const Case& c : cases) {
    Response r = Prefilled();
    EXPECT_FALSE(ScanResponse(c.body, r)) << c.name;
    // This matters most when a valid field comes before the trouble: with garbage after the root,
    // the text "a" was already complete, yet SynMaterialReturn must still be "old syn".
    EXPECT_EQ(r, Prefilled()) << c.name;
  }
}

// Every byte value, at every place of a long text run and of long attribute
// values, is judged as expat judges it: whatever the scanner takes decodes the
// same through expat, and it hands over only bytes it must not decide itself
// (controls, DEL and above, markup and quotes).
TEST(AnswerScanTest, EveryByteInALongRunIsJudgedAsExpatDoes) {
  // An int, so that the counter can reach 256 and end the loop. Zero is left to the NUL row of the
  // table above.
  for (int b = 1; b < 256; ++b) {
    // The byte goes no further than offset 39 of 48, so at least eight plain letters follow it at
    // every position.
    for (std::size_t at = 0; at < 40; ++at) {
      std::string run(48, 'a');
      run[at] = static_cast<char>(b);
      // Three contexts in two bodies: element text, a double-quoted value and a single-quoted one.
      // The same byte may differ between them: a double quote is plain in text but ends the first
      // attribute's value early.
      const std::string bodies[] = {Material(run), "<E a=\"" + run + "\" b='" + run + "'/>"};
      for (const std::string& body : bodies) {
        Response fast;
        // Bytes from 0x20 to 0x7E, apart from the two markup characters and the two quotes, must
        // be taken in both bodies, so a scanner that declined everything would fail here.
        if (!ScanResponse(body, fast)) {
          // Handed over: only for a byte the scanner must not decide itself.
          EXPECT_TRUE(b < 0x20 || b >= 0x7F || b == '<' || b == '&' || b == '"' || b == '\'')
              << "byte " << b << " at " << at << " in " << body.substr(0, 20);
          continue;
        }
        Response slow;
        EXPECT_TRUE(DecodeResponseWithExpat(body, slow).ok()) << "byte " << b << " at " << at;
        EXPECT_EQ(fast, slow) << "byte " << b << " at " << at;
      }
    }
  }
}

// The scanner's road and expat's give the same answer through DecodeResponse:
// the handed-over body still decodes (or fails) as expat says.
TEST(AnswerScanTest, DecodeResponseFallsBackToExpat) {
  Response r;
  // The scanner declines CDATA, so this value comes from expat. The plain "a" and the CDATA
  // content join into one field text with literal angle brackets.
  ASSERT_TRUE(DecodeResponse(Material("a<![CDATA[<b>]]>"), r).ok());
  EXPECT_EQ(r.Body.SynMaterialResponse.SynMaterialReturn, "a<b>");
  Response crlf;
  // XML turns the pair \r\n into a single line feed, so four bytes of text become three. The
  // scanner leaves that rule to expat.
  ASSERT_TRUE(DecodeResponse(Material("a\r\nb"), crlf).ok());
  EXPECT_EQ(crlf.Body.SynMaterialResponse.SynMaterialReturn, "a\nb");
  Response bad;
  const base::Error err = DecodeResponse(Material("a</oops>"), bad);
  EXPECT_NE(err.text().find("mismatched tag"), std::string::npos) << err.text();
}

}  // namespace
}  // namespace erp
