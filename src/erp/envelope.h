#pragma once

// The six SOAP envelope templates and their filler.

#include <memory>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "erp/envelope_template.h"

namespace erp {

// The three ERP namespace URIs put into the templates (the settings
// EasLoginNamespace, EasMaterialNamespace, EasScmNamespace).
struct Namespaces {
  std::string login{config::kDefaultEasLoginNamespace};
  std::string material{config::kDefaultEasMaterialNamespace};
  std::string scm{config::kDefaultEasScmNamespace};
};

// The values the filler puts into a template; each kind uses some of them.
struct EnvelopeFields {
  std::string_view userName{};
  std::string_view password{};
  std::string_view slnName{};
  std::string_view dcName{};
  std::string_view language{};
  std::string_view dbType{};
  std::string_view SessionId{};
  std::string_view strJson{};
  std::string_view billType{};
};

// The six templates built once for one set of namespaces. Immutable: safe
// from any thread.
class Envelopes {
 public:
  explicit Envelopes(const Namespaces& ns = {});

  // Fills the template of kind typeIn ("login", "logout", "InsertParts",
  // "InsertPartsuselaidStr", "QureyBill", "QureyPartsStr"; exact case) by
  // replacing its placeholders in the fixed order (EnvelopeTemplate: a value
  // holding a later placeholder receives that one's value too). Every
  // inserted value is XML-escaped (&, <, >). Any other kind yields "".
  std::string ReplaceStrWebSevice(std::string_view typeIn, const EnvelopeFields& f) const;

 private:
  struct Templates;
  std::shared_ptr<const Templates> t_;
};

}  // namespace erp
