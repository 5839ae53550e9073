#include "synceas/material_sync.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "erp/login.h"
#include "logging/log_file.h"
#include "logging/std_logger.h"
#include "synceas/builder.h"
#include "synceas/read_ahead.h"

namespace synceas {
namespace {

constexpr std::string_view kWho = "CheckEASWebServiceParts";

consteval std::string_view Col(std::string_view name) { return Listed(kMaterialColumns, name); }

// A session id from a direct login to `url`, or the error to return.
base::Result<std::string> DirectLogin(const Context& ctx, const std::string& url) {
  erp::LoginResult login = erp::EASWebServiceLogin(ctx.erp, url);
  if (!login.err.ok() || !erp::UsableSessionId(login.SessionId)) {
    logging::stdlog::Print(ctx.out, fmt::format("EASWebServiceLogin :{},{}", login.SessionId,
                                                base::PlainText(login.err)));
    return base::Error("EASWebServiceLogin faild");
  }
  return login.SessionId;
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

base::Error CheckEASWebServiceParts(const Context& ctx, std::string_view statue,
                                    std::string_view sqlname, const db::Arg& id) {
  if (statue != "1") return {};
  std::optional<db::RowSet> ahead;
  if (ctx.read_ahead != nullptr) ahead = ctx.read_ahead->Take(sqlname, id);
  auto rows = ahead ? base::Result<db::RowSet>(std::move(*ahead))
                    : ReadDocument(ctx.engine, kWho, sqlname, id);
  if (!rows.ok()) return rows.error();
  const erp::Parts material = BuildMaterial(rows->front());

  const std::string& url = ctx.erp.settings().EasUrlTem;
  auto session = url.empty() ? AskBrokerSession(ctx, true) : DirectLogin(ctx, url);
  if (!session.ok()) return session.error();

  const auto read_next = [&ctx] {
    if (ctx.read_ahead != nullptr) ctx.read_ahead->Read();
  };
  base::Error err = erp::EASWebServicInsertParts(ctx.erp, *session, material, url, read_next);
  if (!err.ok()) logging::Error({"EASWebServicInsertParts", err});
  return err;
}

}  // namespace synceas
