#include "erp/login.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/text.h"
#include "erp/broker.h"
#include "erp/envelope.h"
#include "erp/http_post.h"
#include "logging/std_logger.h"

namespace erp {

namespace {

constexpr std::string_view kLoginPath = "/ormrpc/services/EASLogin?wsdl";
constexpr std::string_view kNotStarted = "error: the session broker has not been started";

// Replaces the content of every <password ...> element by the mask, whatever
// the filler's cascade made of the password there.
std::string MaskPasswordElement(std::string text) {
  constexpr std::string_view kOpen = "<password";
  constexpr std::string_view kClose = "</password>";
  std::size_t pos = 0;
  while ((pos = text.find(kOpen, pos)) != std::string::npos) {
    const std::size_t start = text.find('>', pos);
    if (start == std::string::npos) break;
    const std::size_t end = text.find(kClose, start);
    if (end == std::string::npos) break;
    text.replace(start + 1, end - start - 1, base::kMask);
    pos = start + 1 + base::kMask.size() + kClose.size();
  }
  return text;
}

// The password as the login envelope holds it: XML-escaped, and changed by
// the later replacements of the filler wherever it contains their placeholders.
std::string CascadedPassword(const EASLoginInfo& user, std::string_view password) {
  std::string p = XmlEscape(password);
  p = base::ReplaceAll(p, "slnName?", XmlEscape(user.SlnName));
  p = base::ReplaceAll(p, "dcName?", XmlEscape(user.DcName));
  p = base::ReplaceAll(p, "language?", XmlEscape(user.Language));
  return base::ReplaceAll(p, "dbType?", XmlEscape(user.DbType));
}

// The envelope with every form in which the password can stand in it masked:
// as given, XML-escaped, as the filler's later replacements changed it, each
// also with "OBLT" turned into "RENK" for an explicit endpoint; and the whole
// content of the password element. Longer forms go first so no part of one
// survives.
std::string MaskPassword(const EASLoginInfo& user, std::string text, bool explicit_endpoint) {
  const std::string_view password = user.Password;
  std::vector<std::string> forms{std::string(password), XmlEscape(password),
                                 CascadedPassword(user, password)};
  if (explicit_endpoint) {
    for (std::size_t i = 0, n = forms.size(); i < n; ++i) {
      forms.push_back(base::ReplaceAll(forms[i], "OBLT", "RENK"));
    }
  }
  std::sort(forms.begin(), forms.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& f : forms) text = base::MaskSecret(text, f);
  return MaskPasswordElement(std::move(text));
}

}  // namespace

Client::Client(EASLoginInfo user, ClientSettings settings, base::Sink& out)
    : user_(std::move(user)),
      settings_(std::move(settings)),
      envelopes_(settings_.namespaces),
      out_(out) {}

Client::~Client() {
  if (broker_) broker_->Stop();
}

void Client::StartBroker(logging::Log& log, Clock clock) {
  if (broker_) return;
  broker_ = std::make_unique<SessionBroker>([this] { return EASWebServiceLogin(*this, ""); }, clock,
                                            out_, log);
  broker_->Start();
}

std::string Client::AskSessionId() const {
  return broker_ ? broker_->Ask() : std::string(kNotStarted);
}

std::unique_ptr<Client> InitWebS(std::string use, std::string pass, std::string url,
                                 ClientSettings settings, base::Sink& out, logging::Log& log) {
  auto client = std::make_unique<Client>(
      EASLoginInfo{std::move(use), std::move(pass), "eas", "RENK", "L2", "1", std::move(url)},
      std::move(settings), out);
  client->StartBroker(log);
  return client;
}

bool UsableSessionId(std::string_view reply) {
  return reply.size() > 6 && reply.substr(0, 6) != "error:";
}

LoginResult EASWebServiceLogin(const Client& c, std::string_view url) {
  const EASLoginInfo& user = c.user();
  EnvelopeFields fields;
  fields.userName = user.UserName;
  fields.password = user.Password;
  fields.slnName = user.SlnName;
  fields.dcName = user.DcName;
  fields.language = user.Language;
  fields.dbType = user.DbType;
  std::string envelope = c.envelopes().ReplaceStrWebSevice("login", fields);
  std::string base = user.Url;
  if (!url.empty()) {
    envelope = base::ReplaceAll(envelope, "OBLT", "RENK");
    base = std::string(url);
  }
  logging::stdlog::Print(c.out(), "resstr: " + MaskPassword(user, envelope, !url.empty()));

  SoapExchange x = CallSoap(c, base + std::string(kLoginPath), envelope);
  if (!x.err.ok()) return {"", x.err};
  // The first record counts, also when decoding failed after it.
  if (!x.answer.Body.Record.empty()) return {x.answer.Body.Record.front().SessionId, {}};
  return {"", x.decode};
}

}  // namespace erp
