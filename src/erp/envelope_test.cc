/*
 * Checks the filled SOAP envelopes as text, with no network involved. Test values go through one
 * helper, which hands them to an Envelopes object by kind and returns the finished string. One
 * test compares whole envelopes with golden texts, so a changed space or line break fails it;
 * others look for fragments, where only the escaping, the fill order or the namespaces matter. The
 * golden texts assume the default namespace settings, so changing a default or a template means
 * changing them too.
 */
#include "erp/envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"

namespace erp {
namespace {

// The arguments of ReplaceStrWebSevice after the kind.
struct Values {
  // The order must match EnvelopeFields, because the tests and the helper below fill both by
  // position. Every field is a string, so two swapped entries would still compile and only show up
  // as a wrong envelope.
  std::string userName, password, slnName, dcName, language, dbType, SessionId, strJson, billType;
};

// Without a third argument a fresh Envelopes with the default namespaces is built for the call and
// lives until the call's full expression ends. The result is a string of its own, so nothing in it
// refers to that temporary.
std::string Fill(std::string_view kind, const Values& v, const Envelopes& templates = Envelopes()) {
  // The braces build an EnvelopeFields of views into v. That is sound because v outlives the call,
  // even when the caller passed a braced temporary.
  return templates.ReplaceStrWebSevice(
      kind, {v.userName, v.password, v.slnName, v.dcName, v.language, v.dbType, v.SessionId,
             v.strJson, v.billType});
}

// Golden texts with the default namespaces, byte for byte.
constexpr const char* kEnvelopeLogin =
    R"(<soapenv:Envelope xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:log="urn:eas:login">
   <soapenv:Header/>
   <soapenv:Body>
      <log:login soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
         <userName xsi:type="xsd:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">u</userName>
         <password xsi:type="xsd:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">p</password>
         <slnName xsi:type="xsd:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">eas</slnName>
         <dcName xsi:type="xsd:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">RENK</dcName>
         <language xsi:type="xsd:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">L2</language>
         <dbType xsi:type="xsd:int">1</dbType>
      </log:login>
   </soapenv:Body>
</soapenv:Envelope>
)";

// Differs from login in more than the element name: the strings are typed soapenc:string instead
// of xsd:string, and there is no password or dbType element. Like login, it has an empty header
// without a session id.
constexpr const char* kLogout =
    R"(<soapenv:Envelope xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:log="urn:eas:login">
   <soapenv:Header/>
   <soapenv:Body>
      <log:logout soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
         <userName xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">u</userName>
         <slnName xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">eas</slnName>
         <dcName xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">RENK</dcName>
         <language xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">L2</language>
      </log:logout>
   </soapenv:Body>
</soapenv:Envelope>
)";

// The line break and eight spaces after S-1 belong to the SessionId element's text, so they count
// in the comparison. The JSON's double quotes stay as they are, since only &, < and > are escaped.
constexpr const char* kInsertParts =
    R"(<soapenv:Envelope xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:web="urn:eas:material">
    <soapenv:Header>
        <ns1:SessionId
            xmlns:ns1="urn:eas:login">S-1
        </ns1:SessionId>
    </soapenv:Header>
   <soapenv:Body>
      <web:synMaterial soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
         <request xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">{"materialNumber":"A1"}</request>
      </web:synMaterial>
   </soapenv:Body>
</soapenv:Envelope>
)";

constexpr const char* kImportBill =
    R"(<soapenv:Envelope xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:app="urn:eas:scm">
   <soapenv:Header>
        <ns1:SessionId
            xmlns:ns1="urn:eas:login">S-1
        </ns1:SessionId>
    </soapenv:Header>
   <soapenv:Body>
      <app:importBill soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
         <billType xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">006</billType>
         <billDataJSON xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">[{"a":"\u0026"}]</billDataJSON>
         <billStatus xsi:type="xsd:int">2</billStatus>
      </app:importBill>
   </soapenv:Body>
</soapenv:Envelope>
)";

// The two query envelopes end right after the root's end tag.
constexpr const char* kQueryBill =
    R"(<soapenv:Envelope xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:app="urn:eas:scm">
   <soapenv:Header>
        <ns1:SessionId
            xmlns:ns1="urn:eas:login">S-1
        </ns1:SessionId>
    </soapenv:Header>
   <soapenv:Body>
      <app:queryScmBillData soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
         <billType xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">100</billType>
         <request xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">{"number":"B-7"}</request>
      </app:queryScmBillData>
   </soapenv:Body>
</soapenv:Envelope>)";

// The caller passes just A1; the template supplies the {"number":"..."} around it. InsertParts
// differs here, as its value is the complete JSON text.
constexpr const char* kQueryParts =
    R"(<soapenv:Envelope xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:web="urn:eas:material">
    <soapenv:Header>
        <ns1:SessionId
            xmlns:ns1="urn:eas:login">S-1
        </ns1:SessionId>
    </soapenv:Header>
   <soapenv:Body>
      <web:queryMaterialData soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
         <request xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">{"number":"A1"}</request>
      </web:queryMaterialData>
   </soapenv:Body>
</soapenv:Envelope>)";

// Covers the six kinds with the default namespaces.
TEST(EnvelopeTest, FillsEachTemplateByteForByte) {
  // Values a kind does not use are set too: they must not appear anywhere.
  struct Case {
    const char* kind;
    Values v;
    const char* expected;
  } cases[] = {
      // Wrong order, a missed placeholder or a stray line break breaks these.
      {"login", {"u", "p", "eas", "RENK", "L2", "1", "S-1", "X", "T"}, kEnvelopeLogin},
      {"logout", {"u", "p", "eas", "RENK", "L2", "1", "S-1", "X", "T"}, kLogout},
      {"InsertParts",
       {"u", "p", "", "", "", "", "S-1", R"({"materialNumber":"A1"})", "T"},
       kInsertParts},
      // JSON from the codec passes the XML escaping unchanged.
      {"InsertPartsuselaidStr",
       {"u", "p", "", "", "", "", "S-1", R"([{"a":"\u0026"}])", "006"},
       kImportBill},
      {"QureyBill", {"", "", "", "", "", "", "S-1", "B-7", "100"}, kQueryBill},
      {"QureyPartsStr", {"", "", "", "", "", "", "S-1", "A1", "T"}, kQueryParts},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every kind that differs,
  // named by the streamed text.
  for (const Case& c : cases) EXPECT_EQ(Fill(c.kind, c.v), c.expected) << c.kind;
}

TEST(EnvelopeTest, UnknownKindsYieldNothing) {
  // Every value is filled in, so an empty result can come only from the kind, not from missing
  // input.
  const Values v{"u", "p", "eas", "RENK", "L2", "1", "S", "J", "T"};
  // Case matters, and a template's name is not its kind.
  for (const char* kind : {"Login", "LOGIN", "InsertPartsStr", "insertparts", "", "login "}) {
    EXPECT_EQ(Fill(kind, v), "") << kind;
  }
}

// Uses the login envelope, where the user name is filled before the password. With user name "x
// password? y" and password "<pw>", the first step leaves "x password? y" in the element and the
// second turns it into "x &lt;pw&gt; y", escaped once.
TEST(EnvelopeTest, ValuesAreEscapedAndTheCascadeStays) {
  struct Case {
    Values v;
    // Ends with the closing userName tag, which ties the fragment to that element: the soapenc
    // attribute before the value also occurs on other elements.
    const char* user_element;
    // Starts at the > of the opening tag and runs to the closing one, so the value must be the
    // element's entire content.
    const char* password_element;
  } cases[] = {
      // A markup character in a value must not break the envelope.
      {{"a&b<c>", "p&q", "", "", "", "", "", "", ""},
       "<userName xsi:type=\"xsd:string\" "
       "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">a&amp;b&lt;c&gt;</userName>",
       ">p&amp;q</password>"},
      // A user name holding a later placeholder receives that value (escaped).
      {{"x password? y", "<pw>", "", "", "", "", "", "", ""},
       "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">x &lt;pw&gt; y</userName>",
       ">&lt;pw&gt;</password>"},
      // An earlier placeholder inside a later value stays as it is.
      {{"u", "userName?", "", "", "", "", "", "", ""},
       "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">u</userName>",
       ">userName?</password>"},
  };
  for (const Case& c : cases) {
    const std::string env = Fill("login", c.v);
    EXPECT_NE(env.find(c.user_element), std::string::npos) << env;
    EXPECT_NE(env.find(c.password_element), std::string::npos) << env;
  }
}

TEST(EnvelopeTest, SessionIdIsEscapedInTheHeader) {
  const std::string env = Fill("InsertParts", {"", "", "", "", "", "", "a<b", "{}", ""});
  // The fragment spans the line break and indentation up to the closing tag, so it shows both the
  // escaped value and the template's spacing after it.
  EXPECT_NE(env.find("xmlns:ns1=\"urn:eas:login\">a&lt;b\n        </ns1:SessionId>"),
            std::string::npos)
      << env;
}

TEST(EnvelopeTest, NamespacesComeFromTheSettings) {
  // The order is login, material, scm. Three different values make a mix-up between them visible.
  const Envelopes custom(Namespaces{"urn:L", "urn:M", "urn:S"});
  const std::string parts = Fill("InsertParts", {"", "", "", "", "", "", "S", "{}", ""}, custom);
  const std::string bill =
      Fill("InsertPartsuselaidStr", {"", "", "", "", "", "", "S", "{}", "1"}, custom);
  const std::string login = Fill("login", {"u", "p", "", "", "", "", "", "", ""}, custom);
  // The leading space and the closing > with its line break pin the declaration as the last
  // attribute of the root tag.
  EXPECT_NE(parts.find(" xmlns:web=\"urn:M\">\n"), std::string::npos) << parts;
  // The session header takes the login namespace even though the body of this envelope uses the
  // material one.
  EXPECT_NE(parts.find("xmlns:ns1=\"urn:L\">S\n"), std::string::npos) << parts;
  EXPECT_NE(bill.find(" xmlns:app=\"urn:S\">\n"), std::string::npos) << bill;
  EXPECT_NE(login.find(" xmlns:log=\"urn:L\">\n"), std::string::npos) << login;
  // The three default namespaces begin with urn:eas:, so one left fixed in the login template
  // would be found here.
  EXPECT_EQ(login.find("urn:eas:"), std::string::npos) << login;
  // Back to the defaults.
  EXPECT_EQ(Fill("login", {"u", "p", "eas", "RENK", "L2", "1", "", "", ""}), kEnvelopeLogin);
}

}  // namespace
}  // namespace erp
