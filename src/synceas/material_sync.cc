#include "synceas/material_sync.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "erp/login.h"
#include "logging/std_logger.h"
#include "synceas/outcome.h"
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

Sent CheckEASWebServiceParts(const Context& ctx, std::string_view statue, std::string_view sqlname,
                             std::string_view table, std::string_view key, ReadAhead* ahead) {
  if (statue != "1") return {};
  const db::Arg arg{std::string(key)};
  std::optional<db::RowSet> read_before;
  if (ahead != nullptr) read_before = ahead->Take(sqlname, arg);
  auto rows = read_before ? base::Result<db::RowSet>(std::move(*read_before))
                          : ReadDocument(ctx.engine, ctx.log, kWho, sqlname, key);
  if (!rows.ok()) return {rows.error()};
  const erp::Parts material = BuildMaterial(rows->front());

  const std::string& url = ctx.erp.settings().EasUrlTem;
  auto session = url.empty() ? AskBrokerSession(ctx, true) : DirectLogin(ctx, url);
  if (!session.ok()) return {session.error()};

  const JournalBill bill = BillOf(table, key, "", {material.MaterialNumber});
  if (base::Error err = ctx.outcomes.BeforeRequest(bill); !err.ok()) return {err};
  const auto read_next = [ahead] {
    if (ahead != nullptr) ahead->Read();
  };
  Sent sent;
  sent.err =
      erp::EASWebServicInsertParts(ctx.erp, *session, material, url, read_next, &sent.delivery);
  ctx.outcomes.AfterRequest(bill, sent.delivery, sent.err.ok());
  if (!sent.err.ok()) ctx.log.Error({"EASWebServicInsertParts", sent.err});
  return sent;
}

}  // namespace synceas
