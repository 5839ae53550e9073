#include "db/orm.h"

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
  explicit OrmHandle(base::Sink& o) : out(o) {}

  // The ORM's own lines: "\r\n", the timestamp, the message.
  void Print(std::string_view message) const {
    out.Write(base::Sink::kOut, logging::FormatLine("\r\n", message));
  }

  base::Sink& out;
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

Dao New(const config::Config& conf, base::Sink& out, std::source_location where) {
  auto handle = std::make_shared<OrmHandle>(out);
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
    handle->Print(
        ormlog::FailureMessage(where, "failed to initialize database, got error " + err.text()));
    (void)errlog::Error(out, "model.Setup err", err, {errlog::Param(MaskDsn(text))});
  }
  return Dao{std::move(handle)};
}

namespace {

using Field = PartsField;

}  // namespace

std::vector<std::string_view> PartsColumns() {
  std::vector<std::string_view> names;
  names.reserve(kPartsFields.size());
  for (const Field& f : kPartsFields) names.push_back(f.column);
  return names;
}

namespace {

// For each result column, the field it fills (nullptr: none).
std::vector<const Field*> MapColumns(const std::vector<std::string>& columns) {
  std::vector<const Field*> map(columns.size(), nullptr);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    for (const Field& f : kPartsFields) {
      if (base::EqualFoldAscii(columns[i], f.column)) map[i] = &f;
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

// Sets the field from the cell. Every field is written whole, so one Parts
// value can take row after row (its texts keep their capacity); a date-time
// goes through the column's memo.
base::Error Assign(Parts& p, const Field& f, const Cell& c, TimeZoneMode loc, TimePointMemo& memo) {
  if (const auto* num = std::get_if<int64_t Parts::*>(&f.member)) {
    const auto v = AsInteger(c);
    if (!v) return base::Error("orm: column \"" + std::string(f.column) + "\" is not an integer");
    p.*(*num) = *v;
  } else if (const auto* text = std::get_if<std::string Parts::*>(&f.member)) {
    if (c.kind == CellKind::kBytes) {
      (p.*(*text)).assign(c.bytes);  // what CellText gives, without a string of its own
    } else {
      p.*(*text) = CellText(c, loc);
    }
  } else {
    const auto time = std::get<TimePoint Parts::*>(f.member);
    if (c.kind == CellKind::kNull) {
      p.*time = TimePoint{};
    } else if (c.kind == CellKind::kTime && c.time != nullptr) {
      p.*time = memo.Get(*c.time, loc);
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
      std::vector<TimePointMemo> memos;
      Parts p;  // fields without a column stay at their zero value
      const RowCallback read = [&](const Columns& columns, std::span<const Cell> cells) {
        if (columns != mapped_for) {
          map = MapColumns(*(mapped_for = columns));
          memos.assign(map.size(), TimePointMemo{});
          p = Parts{};
        }
        for (std::size_t i = 0; i < cells.size() && err.ok(); ++i) {
          if (map[i] != nullptr) err = Assign(p, *map[i], cells[i], loc, memos[i]);
        }
        parts.Append(p);
      };
      auto ran = (*lease)->Run(kResendSelection, args, &read, DB->pool->dsn().parse_time);
      if (!ran.ok()) err = ran.error();
    }
  }
  if (!err.ok()) {
    DB->Print(ormlog::FailedStatement(where, err, Clock::now() - start, -1,
                                      ormlog::ExplainSql(kResendSelection, args)));
    return err;
  }
  return parts;
}

}  // namespace db
