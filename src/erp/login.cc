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

EASLoginInfo user;

namespace {

constexpr std::string_view kLoginPath = "/ormrpc/services/EASLogin?wsdl";
constexpr std::string_view kNotStarted = "error: the session broker has not been started";

// The process-wide broker. Never destroyed: the process ends with it running.
struct BrokerSlot {
  std::mutex mu;
  std::shared_ptr<SessionBroker> broker;  // guarded by mu
};

BrokerSlot& Slot() {
  static BrokerSlot* const slot = new BrokerSlot;
  return *slot;
}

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
std::string CascadedPassword(std::string_view password) {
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
std::string MaskPassword(std::string text, std::string_view password, bool explicit_endpoint) {
  std::vector<std::string> forms{std::string(password), XmlEscape(password),
                                 CascadedPassword(password)};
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

void InitWebS(std::string use, std::string pass, std::string url) {
  std::shared_ptr<SessionBroker> old;
  {
    std::lock_guard lock(Slot().mu);
    old = std::move(Slot().broker);
  }
  // Only a second call (tests) finds a broker; it is stopped before `user`
  // changes, so no broker thread reads the record while it is written.
  if (old) old->Stop();
  user = EASLoginInfo{std::move(use), std::move(pass), "eas", "RENK", "L2", "1", std::move(url)};
  auto broker = std::make_shared<SessionBroker>([] { return EASWebServiceLogin(""); },
                                                [] { return std::chrono::steady_clock::now(); });
  broker->Start();
  std::lock_guard lock(Slot().mu);
  Slot().broker = std::move(broker);
}

std::string AskSessionId() {
  std::shared_ptr<SessionBroker> broker;
  {
    std::lock_guard lock(Slot().mu);
    broker = Slot().broker;
  }
  return broker ? broker->Ask() : std::string(kNotStarted);
}

bool UsableSessionId(std::string_view reply) {
  return reply.size() > 6 && reply.substr(0, 6) != "error:";
}

LoginResult EASWebServiceLogin(std::string_view url) {
  std::string envelope = ReplaceStrWebSevice("login", user.UserName, user.Password, user.SlnName,
                                             user.DcName, user.Language, user.DbType, "", "", "");
  std::string base = user.Url;
  if (!url.empty()) {
    envelope = base::ReplaceAll(envelope, "OBLT", "RENK");
    base = std::string(url);
  }
  logging::stdlog::Print("resstr: " + MaskPassword(envelope, user.Password, !url.empty()));

  SoapExchange x = CallSoap(base + std::string(kLoginPath), envelope);
  if (!x.err.ok()) return {"", x.err};
  // The first record counts, also when decoding failed after it.
  if (!x.answer.Body.Record.empty()) return {x.answer.Body.Record.front().SessionId, {}};
  return {"", x.decode};
}

}  // namespace erp
