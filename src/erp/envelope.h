#pragma once

// The six SOAP envelope templates and their filler.

#include <string>
#include <string_view>

namespace erp {

// The three ERP namespace URIs put into the templates. Start-up sets them from
// the server settings (EasLoginNamespace, EasMaterialNamespace,
// EasScmNamespace) before any thread uses the filler.
void SetNamespaces(std::string login, std::string material, std::string scm);

// Fills the template of kind typeIn ("login", "logout", "InsertParts",
// "InsertPartsuselaidStr", "QureyBill", "QureyPartsStr"; exact case) by
// replacing its placeholders in the fixed order. Every inserted value is
// XML-escaped (&, <, >). Any other kind yields "".
std::string ReplaceStrWebSevice(std::string_view typeIn, std::string_view userName,
                                std::string_view password, std::string_view slnName,
                                std::string_view dcName, std::string_view language,
                                std::string_view dbType, std::string_view SessionId,
                                std::string_view strJson, std::string_view billType);

// The text with &, < and > replaced by their entity references, as every value
// put into an envelope is written.
std::string XmlEscape(std::string_view s);

}  // namespace erp
