#pragma once

// The ORM handle: the spare-part master records read as the record Parts.

#include <chrono>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "base/result.h"
#include "config/service_config.h"

namespace db {

using TimePoint = std::chrono::system_clock::time_point;  // zero value: the epoch

// One row of the spare-part master table (read as `Parts`). NULL reads as the
// field's zero value.
struct Parts {
  int64_t ID = 0;
  std::string PartCode;
  std::string Name;
  std::string Specification;
  std::string Unit;
  std::string Category;
  std::string Note;
  std::string Purpose;
  std::string Category2;
  std::string Category3;
  std::string Picpath;
  std::string WorkflowNote;
  std::string Msg;
  int64_t CategoryId = 0;
  int64_t CategoryId2 = 0;
  int64_t CategoryId3 = 0;
  int64_t IsCommon = 0;
  int64_t CreatePersonId = 0;
  int64_t Enable = 0;
  int64_t Statue = 0;
  int64_t ChargeId = 0;
  int64_t Issync = 0;
  TimePoint CreatedAt{};
  TimePoint ModifyTime{};
  TimePoint ChargeDate{};
};

class OrmHandle;  // the pool behind the handle (10 open, 5 idle, 3,600 s lifetime)

// The database access record.
struct Dao {
  std::shared_ptr<OrmHandle> DB;

  // The batch's selection: all columns of `Parts` where msg <>'', statue = 1
  // and issync = 0, every row read into memory, in the server's order.
  // Columns are matched to fields by name (ASCII case ignored); a failure
  // writes the ORM's failed-statement line (with `where`, the caller's
  // location) on standard output and returns the error.
  base::Result<std::vector<Parts>> SelectResendParts(
      std::source_location where = std::source_location::current()) const;
};

// Opens the ORM handle from conf.DB.DSN ("SELECT VERSION()", then a check).
// On failure: the ORM's error line on standard output (naming `where`, the
// caller's location), errlog::Error("model.Setup err", err, {masked target});
// always returns a Dao whose queries then fail (or connect anew when the
// connection text was readable).
Dao New(const config::Config& conf, std::source_location where = std::source_location::current());

}  // namespace db
