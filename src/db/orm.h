#pragma once

// The ORM handle: the spare-part master records read as the record Parts.

#include <chrono>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/sink.h"
#include "config/service_config.h"
#include "db/parts.h"
#include "db/parts_list.h"

namespace db {

class OrmHandle;  // the pool behind the handle (10 open, 5 idle, 3,600 s lifetime)

// The database access record.
struct Dao {
  std::shared_ptr<OrmHandle> DB;

  // The batch's selection: all columns of `Parts` where msg <>'', statue = 1
  // and issync = 0, every row read into memory (held compactly, read back as
  // Parts values), in the server's order.
  // Columns are matched to fields by name (ASCII case ignored); a failure
  // writes the ORM's failed-statement line (with `where`, the caller's
  // location) on standard output and returns the error.
  base::Result<PartsList> SelectResendParts(
      std::source_location where = std::source_location::current()) const;
};

// The columns of the spare-part master table that fill the fields of Parts,
// in field order (the batch's selection reads every column and matches these
// names without regard to ASCII case).
std::vector<std::string_view> PartsColumns();

// Opens the ORM handle from conf.DB.DSN ("SELECT VERSION()", then a check).
// On failure: the ORM's error line on the sink's standard output (naming
// `where`, the caller's location), errlog::Error("model.Setup err", err,
// {masked target}) on its standard error; always returns a Dao whose queries
// then fail (or connect anew when the connection text was readable). The
// ORM's later failure lines go to the same sink.
Dao New(const config::Config& conf, base::Sink& out,
        std::source_location where = std::source_location::current());

}  // namespace db
