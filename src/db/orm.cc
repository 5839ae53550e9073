#include "db/orm.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <limits>
#include <optional>
#include <variant>

#include "base/text.h"
#include "db/cell.h"
#include "db/orm_log.h"
#include "db/pool.h"
#include "logging/error_log.h"
#include "logging/std_logger.h"

namespace db {

namespace {

constexpr std::string_view kVersionQuery = "SELECT VERSION()";
constexpr std::string_view kResendSelection =
    "SELECT * FROM `Parts` WHERE msg <>'' AND statue = ? AND issync = ?";
constexpr int64_t kResendStatue = 1;
constexpr int64_t kResendIssync = 0;

PoolLimits OrmLimits() {
  PoolLimits limits;
  limits.max_open = 10;
  limits.max_idle = 5;
  limits.max_lifetime = std::chrono::seconds(3600);
  return limits;
}

using Clock = std::chrono::steady_clock;

}  // namespace

// The pool behind the ORM handle and its logger. `pool` is null when the
// connection text could not be read; `unusable` then says why.
class OrmHandle {
 public:
  OrmHandle() : logger(STDOUT_FILENO, "\r\n") {}

  logging::LineLogger logger;
  std::optional<Pool> pool;
  base::Error unusable;
};

namespace {

// Asks the server for its version, then checks the connection.
base::Error Probe(Pool& pool) {
  auto lease = pool.Acquire();
  if (!lease.ok()) return lease.error();
  auto version = (*lease)->Run(kVersionQuery, {}, nullptr, false);
  if (!version.ok()) return version.error();
  return (*lease)->Ping();
}

}  // namespace

Dao New(const config::Config& conf, std::source_location where) {
  auto handle = std::make_shared<OrmHandle>();
  const std::string& text = conf.DB.DSN;
  auto dsn = ParseDsn(text);
  base::Error err;
  if (!dsn.ok()) {
    err = dsn.error();
    handle->unusable = err;
  } else {
    const std::string password = dsn->password;
    handle->pool.emplace(std::move(dsn).value(), OrmLimits());
    err = Probe(*handle->pool);
    if (!err.ok()) err = base::Error(base::MaskSecret(err.text(), password));
  }
  if (!err.ok()) {
    handle->logger.Print(
        ormlog::FailureMessage(where, "failed to initialize database, got error " + err.text()));
    (void)errlog::Error("model.Setup err", err, {errlog::Param(MaskDsn(text))});
  }
  return Dao{std::move(handle)};
}

namespace {

using Member = std::variant<int64_t Parts::*, std::string Parts::*, TimePoint Parts::*>;

struct Field {
  std::string_view column;
  Member member;
};

const std::array<Field, 25> kFields = {{
    {"id", &Parts::ID},
    {"partCode", &Parts::PartCode},
    {"name", &Parts::Name},
    {"specification", &Parts::Specification},
    {"unit", &Parts::Unit},
    {"category", &Parts::Category},
    {"note", &Parts::Note},
    {"purpose", &Parts::Purpose},
    {"category2", &Parts::Category2},
    {"category3", &Parts::Category3},
    {"picpath", &Parts::Picpath},
    {"workflowNote", &Parts::WorkflowNote},
    {"msg", &Parts::Msg},
    {"categoryId", &Parts::CategoryId},
    {"categoryId2", &Parts::CategoryId2},
    {"categoryId3", &Parts::CategoryId3},
    {"isCommon", &Parts::IsCommon},
    {"createPersonId", &Parts::CreatePersonId},
    {"enable", &Parts::Enable},
    {"statue", &Parts::Statue},
    {"chargeId", &Parts::ChargeId},
    {"issync", &Parts::Issync},
    {"created_at", &Parts::CreatedAt},
    {"modifyTime", &Parts::ModifyTime},
    {"chargeDate", &Parts::ChargeDate},
}};

}  // namespace

std::vector<std::string_view> PartsColumns() {
  std::vector<std::string_view> names;
  names.reserve(kFields.size());
  for (const Field& f : kFields) names.push_back(f.column);
  return names;
}

namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// For each result column, the field it fills (nullptr: none).
std::vector<const Field*> MapColumns(const std::vector<std::string>& columns) {
  std::vector<const Field*> map(columns.size(), nullptr);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    for (const Field& f : kFields) {
      if (SameName(columns[i], f.column)) map[i] = &f;
    }
  }
  return map;
}

std::optional<int64_t> AsInteger(const Cell& c) {
  switch (c.kind) {
    case CellKind::kNull:
      return 0;
    case CellKind::kSigned:
      return c.i;
    case CellKind::kUnsigned:
      if (c.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return static_cast<int64_t>(c.u);
    case CellKind::kBytes: {
      int64_t v = 0;
      const char* end = c.bytes.data() + c.bytes.size();
      const auto res = std::from_chars(c.bytes.data(), end, v);
      if (res.ec != std::errc() || res.ptr != end) return std::nullopt;
      return v;
    }
    default:
      return std::nullopt;  // doubles, bits and times are not integers
  }
}

base::Error Assign(Parts& p, const Field& f, const Cell& c, TimeZoneMode loc) {
  if (const auto* num = std::get_if<int64_t Parts::*>(&f.member)) {
    const auto v = AsInteger(c);
    if (!v) return base::Error("orm: column \"" + std::string(f.column) + "\" is not an integer");
    p.*(*num) = *v;
  } else if (const auto* text = std::get_if<std::string Parts::*>(&f.member)) {
    p.*(*text) = CellText(c, loc);
  } else {
    const auto time = std::get<TimePoint Parts::*>(f.member);
    if (c.kind == CellKind::kNull) {
      p.*time = TimePoint{};
    } else if (c.kind == CellKind::kTime && c.time != nullptr) {
      p.*time = ToTimePoint(*c.time, loc);
    } else {
      return base::Error("orm: column \"" + std::string(f.column) + "\" is not a date-time");
    }
  }
  return {};
}

}  // namespace

base::Result<PartsList> Dao::SelectResendParts(std::source_location where) const {
  if (DB == nullptr) return base::Error("orm: the database handle was never opened");
  const std::array<Arg, 2> args{Arg(kResendStatue), Arg(kResendIssync)};
  const auto start = Clock::now();
  PartsList parts;
  base::Error err = DB->unusable;
  if (DB->pool) {
    auto lease = DB->pool->Acquire();
    err = lease.error();
    if (lease.ok()) {
      const TimeZoneMode loc = DB->pool->dsn().loc;
      Columns mapped_for;
      std::vector<const Field*> map;
      const RowCallback read = [&](const Columns& columns, std::span<const Cell> cells) {
        if (columns != mapped_for) map = MapColumns(*(mapped_for = columns));
        Parts p;
        for (std::size_t i = 0; i < cells.size() && err.ok(); ++i) {
          if (map[i] != nullptr) err = Assign(p, *map[i], cells[i], loc);
        }
        parts.Append(p);
      };
      auto ran = (*lease)->Run(kResendSelection, args, &read, DB->pool->dsn().parse_time);
      if (!ran.ok()) err = ran.error();
    }
  }
  if (!err.ok()) {
    DB->logger.Print(ormlog::FailedStatement(where, err, Clock::now() - start, -1,
                                             ormlog::ExplainSql(kResendSelection, args)));
    return err;
  }
  return parts;
}

}  // namespace db
