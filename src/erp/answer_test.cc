/*
 * Checks what DecodeResponse makes of whole answer bodies, good and bad. The main table decodes
 * each body into a fresh Response and compares the error together with the sessions and two of the
 * single fields, also after a failure, because values finished before the fault stay. A second
 * test decodes three bodies in a row to show that nothing carries over between calls, and the last
 * one covers the two query fields.
 */
#include "erp/answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace erp {
namespace {

std::vector<std::string> Sessions(const Response& r) {
  std::vector<std::string> out;
  out.reserve(r.Body.Record.size());
  for (const auto& rec : r.Body.Record) out.push_back(rec.SessionId);
  return out;
}

// Kept apart from kEnvClose so that rows for a body cut short can use the opening tags alone and
// leave Envelope and Body open.
constexpr const char* kEnvOpen =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<soapenv:Body>";
constexpr const char* kEnvClose = "</soapenv:Body></soapenv:Envelope>";

std::string WrapAnswer(const std::string& body) { return kEnvOpen + body + kEnvClose; }

// Rows that succeed with no sessions are as telling as the others: an element in the wrong place
// or with the wrong case is skipped silently and must not turn into an error.
TEST(AnswerTest, DecodesTheFollowedChains) {
  struct Case {
    std::string name;  // the fault the row guards against
    std::string body;
    std::string error;  // "" for success, else a text the failure must contain
    // Expected in document order, also for rows that fail. In the white space row the i element is
    // skipped and collecting resumes when it closes, so a line feed, two blanks and S are followed
    // by 1, a blank and a line feed; nothing is trimmed.
    std::vector<std::string> sessions;
    // A row that leaves this out expects an empty field. In the reference row &quot;, &#x22; and
    // &#34; all give the same double quote, hexadecimal 22 being 34, and the CDATA part continues
    // the same text.
    std::string syn{};
    std::string imp{};
  } cases[] = {
      {"root name not looked at",
       "<Envelope><Body><multiRef><sessionId>S1</sessionId></multiRef></Body></Envelope>",
       "",
       {"S1"}},
      {"other prefixes ignored",
       "<x:Root xmlns:x=\"urn:a\" xmlns:y=\"urn:b\"><x:Body><y:multiRef id=\"id0\">"
       "<y:sessionId xsi:type=\"xsd:string\">S1</y:sessionId></y:multiRef></x:Body></x:Root>",
       "",
       {"S1"}},
      {"every multiRef adds a record, in order",
       WrapAnswer("<multiRef><sessionId>S1</sessionId></multiRef>"
                  "<multiRef><sessionId>S2</sessionId></multiRef>"),
       "",
       {"S1", "S2"}},
      {"a multiRef below another child of Body is not followed",
       WrapAnswer("<loginResponse><multiRef><sessionId>S1</sessionId></multiRef></loginResponse>"),
       "",
       {}},
      {"a multiRef outside Body is not followed",
       "<E><multiRef><sessionId>S1</sessionId></multiRef><Body/></E>",
       "",
       {}},
      {"element names match with case",
       WrapAnswer("<MultiRef><SessionId>S1</SessionId></MultiRef>"),
       "",
       {}},
      {"white space kept, nested text and attributes ignored",
       WrapAnswer("<multiRef><sessionId href=\"#x\">\n  S<i>zz</i>1 \n</sessionId></multiRef>"),
       "",
       {"\n  S1 \n"}},
      {"references resolved, CDATA included",
       WrapAnswer("<synMaterialResponse><synMaterialReturn>{&quot;success&quot;:&#x22;0&#34;,"
                  "<![CDATA[\"message\":\"<&>\"}]]></synMaterialReturn></synMaterialResponse>"),
       "",
       {},
       R"({"success":"0","message":"<&>"})"},
      {"a later single value replaces the earlier one",
       WrapAnswer(
           "<synMaterialResponse><synMaterialReturn>A</synMaterialReturn>"
           "<synMaterialReturn>B</synMaterialReturn></synMaterialResponse>"
           "<importBillResponse><importBillReturn>R</importBillReturn></importBillResponse>"),
       "",
       {},
       "B",
       "R"},
      {"a fault fills nothing and is no failure",
       WrapAnswer("<soapenv:Fault><faultcode>soapenv:Server</faultcode>"
                  "<faultstring>boom</faultstring></soapenv:Fault>"),
       "",
       {}},
      {"garbage after the root's end tag is not read",
       WrapAnswer("<multiRef><sessionId>S1</sessionId></multiRef>") + "<<garbage & junk",
       "",
       {"S1"}},
      {"a UTF-8 declaration in any case is accepted",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>" +
           WrapAnswer("<multiRef><sessionId>S1</sessionId></multiRef>"),
       "",
       {"S1"}},
      {"an empty body fails with EOF", "", "EOF", {}},
      {"a body without elements fails with EOF", " \n<!-- nothing -->\n", "EOF", {}},
      {"another declared encoding fails",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
           WrapAnswer("<multiRef><sessionId>S1</sessionId></multiRef>"),
       "ISO-8859-1",
       {}},
      {"a UTF-16 byte order mark fails", std::string("\xFF\xFE<\0E\0/\0>\0", 10), "UTF-16", {}},
      {"a document type declaration fails",
       "<!DOCTYPE E [<!ENTITY e \"S1\">]><E><Body><multiRef><sessionId>&e;</sessionId>"
       "</multiRef></Body></E>",
       "document type",
       {}},
      {"an undefined entity fails, earlier records stay",
       WrapAnswer("<multiRef><sessionId>S1</sessionId></multiRef>"
                  "<multiRef><sessionId>&nope;</sessionId></multiRef>"),
       "undefined entity",
       {"S1"}},
      {"a mismatched tag fails, the value before it stays",
       WrapAnswer("<synMaterialResponse><synMaterialReturn>A</synMaterialReturn>"
                  "<synMaterialReturn>B</oops>"),
       "mismatched tag",
       {},
       "A"},
      {"a body cut short fails",
       std::string(kEnvOpen) + "<multiRef><sessionId>S1</sessionId></multiRef><multiRef>",
       "xml:",
       {"S1"}},
      {"invalid UTF-8 fails",
       WrapAnswer("<synMaterialResponse><synMaterialReturn>\xE9</synMaterialReturn>"),
       "not well-formed",
       {}},
  };
  for (Case& c : cases) {
    Response r;
    const base::Error err = DecodeResponse(c.body, r);
    if (c.error.empty()) {
      EXPECT_TRUE(err.ok()) << c.name << ": " << err.text();
    } else if (c.error == "EOF") {
      // The whole text has to be "EOF" here, while other failures are only searched for a part of
      // their message, which leaves the wording around it free.
      EXPECT_EQ(err.text(), "EOF") << c.name;
    } else {
      EXPECT_FALSE(err.ok()) << c.name;
      EXPECT_NE(err.text().find(c.error), std::string::npos) << c.name << ": " << err.text();
    }
    // Compared after failures too, since a value counts once its element has closed. In the
    // mismatched tag row A was set by its end tag, while B was still being collected when the
    // wrong end tag came, so A remains. Likewise a multiRef that never closes adds no record.
    EXPECT_EQ(Sessions(r), c.sessions) << c.name;
    EXPECT_EQ(r.Body.SynMaterialResponse.SynMaterialReturn, c.syn) << c.name;
    EXPECT_EQ(r.Body.ImportBillResponse.ImportBillReturn, c.imp) << c.name;
  }
}

// Each answer is decoded afresh, whatever the one before left behind.
TEST(AnswerTest, DecodesAfreshAfterAnyEarlierAnswer) {
  const std::string good = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" +
                           WrapAnswer("<multiRef><sessionId>S9</sessionId></multiRef>");
  struct Case {
    const char* fault;  // what the earlier answer could leave behind
    std::string before;
  } cases[] = {
      {"a parse stopped at the root's end", WrapAnswer("") + "<<junk"},
      {"a parse stopped by a rejected declaration",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><E/>"},
      {"a parse stopped by a document type", "<!DOCTYPE E><E/>"},
      {"a failed parse", WrapAnswer("<multiRef><sessionId>&nope;</sessionId>")},
      {"a body cut short", std::string(kEnvOpen) + "<multiRef><sessionId>S1"},
      {"an entity declared in the earlier document", "<!DOCTYPE E [<!ENTITY e \"x\">]><E/>"},
  };
  for (const Case& c : cases) {
    // The outcome of this first decode is ignored: the rows mix a body that decodes, with junk
    // after its root, and bodies that fail at different points.
    Response before;
    (void)DecodeResponse(c.before, before);
    Response r;
    const base::Error err = DecodeResponse(good, r);
    EXPECT_TRUE(err.ok()) << c.fault << ": " << err.text();
    // Exactly one session is allowed. After the body cut short, an unfinished S1 left in the
    // decoder would show up here as a longer text or an extra record.
    EXPECT_EQ(Sessions(r), std::vector<std::string>{"S9"}) << c.fault;
    // A reference to the earlier document's entity must not resolve now.
    Response e;
    // Only the last row declares the entity e, yet the reference has to fail after each of them,
    // because this body declares no entity of its own.
    EXPECT_FALSE(
        DecodeResponse(WrapAnswer("<multiRef><sessionId>&e;</sessionId></multiRef>"), e).ok())
        << c.fault;
  }
}

// Both responses sit side by side in one Body and carry different values, so a mix-up of the two
// fields would show.
TEST(AnswerTest, FillsTheQueryReturns) {
  Response r;
  ASSERT_TRUE(DecodeResponse(WrapAnswer("<queryMaterialDataResponse><queryMaterialDataReturn>M"
                                        "</queryMaterialDataReturn></queryMaterialDataResponse>"
                                        "<queryScmBillDataResponse><queryScmBillDataReturn>B"
                                        "</queryScmBillDataReturn></queryScmBillDataResponse>"),
                             r)
                  .ok());
  EXPECT_EQ(r.Body.QueryMaterialDataResponse.QueryMaterialDataReturn, "M");
  EXPECT_EQ(r.Body.QueryScmBillDataResponse.QueryScmBillDataReturn, "B");
}

}  // namespace
}  // namespace erp
