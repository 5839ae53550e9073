#include "synceas/material_sync.h"

#include <fmt/format.h>

#include <string>

#include "config/settings.h"
#include "erp/login.h"
#include "logging/log_file.h"
#include "logging/std_logger.h"
#include "synceas/builder.h"

namespace synceas {
namespace {

constexpr std::string_view kWho = "CheckEASWebServiceParts";

consteval std::string_view Col(std::string_view name) { return Listed(kMaterialColumns, name); }

// A session id from a direct login to `url`, or the error to return.
base::Result<std::string> DirectLogin(const std::string& url) {
  erp::LoginResult login = erp::EASWebServiceLogin(url);
  if (!login.err.ok() || login.SessionId.size() < 7) {
    logging::stdlog::Print(
        fmt::format("EASWebServiceLogin :{},{}", login.SessionId, base::PlainText(login.err)));
    return base::Error("EASWebServiceLogin faild");
  }
  return login.SessionId;
}

base::Result<std::string> BrokerLogin() {
  std::string reply = erp::AskSessionId();
  if (!erp::UsableSessionId(reply)) return base::Error("eas登录失败,sessionid:" + reply);
  return reply;
}

}  // namespace

erp::Parts BuildMaterial(const db::Row& row) {
  erp::Parts p;
  p.MaterialNumber = row.Get(Col("materialNumber"));
  p.MaterialName = row.Get(Col("materialName"));
  p.MaterialGroup = row.Get(Col("materialGroup"));
  p.Model = row.Get(Col("model"));
  p.BaseUnit = row.Get(Col("baseUnit"));
  p.Status = 0;
  p.KaClass = row.Get(Col("kaClass"));
  return p;
}

base::Error CheckEASWebServiceParts(std::string_view statue, std::string_view sqlname,
                                    const std::string& id) {
  if (statue != "1") return {};
  auto rows = ReadDocument(kWho, sqlname, db::Arg(id));
  if (!rows.ok()) return rows.error();
  const erp::Parts material = BuildMaterial(rows->front());

  const std::string& url = config::ServerSetting.EasUrlTem;
  auto session = url.empty() ? BrokerLogin() : DirectLogin(url);
  if (!session.ok()) return session.error();

  base::Error err = erp::EASWebServicInsertParts(*session, material, url);
  if (!err.ok()) logging::Error({"EASWebServicInsertParts", err});
  return err;
}

}  // namespace synceas
