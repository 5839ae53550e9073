/*
 * Builds the coloured texts of the ORM's log messages as strings; printing them is left to the
 * caller. FailedStatement appends its sql as given, so a caller that wants the values shown passes
 * the statement through ExplainSql first. Both message builders get the call's place from
 * Location.
 */
#include "db/orm_log.h"

#include <cstdio>

#include "base/text.h"

namespace db::ormlog {

std::string Location(const std::source_location& where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line());
}

std::string FailureMessage(const std::source_location& where, std::string_view message) {
  std::string out;
  out.append(kMagenta).append(Location(where)).append("\n").append(kReset);
  out.append(kRed).append("[error] ").append(kReset).append(message);
  return out;
}

std::string FailedStatement(const std::source_location& where, const base::Error& err,
                            std::chrono::nanoseconds took, int64_t rows, std::string_view sql) {
  char millis[48];
  // Nanoseconds over 1e6 give milliseconds: 1,234,000 ns prints as [1.234ms].
  std::snprintf(millis, sizeof millis, "[%.3fms] ", static_cast<double>(took.count()) / 1e6);
  std::string out;
  out.append(kRedBold).append(Location(where)).append(" ");
  out.append(kMagentaBold).append(base::PlainText(err)).append("\n").append(kReset);
  out.append(kYellow).append(millis);
  out.append(kBlueBold).append("[rows:").append(rows < 0 ? "-" : std::to_string(rows));
  out.append("]").append(kReset).append(" ").append(sql);
  return out;
}

std::string ExplainSql(std::string_view sql, std::span<const Arg> args) {
  std::string out;
  std::size_t next = 0;
  for (char ch : sql) {
    // Once the arguments run out, a further ? is copied as it stands; arguments beyond the last ?
    // are ignored.
    if (ch != '?' || next >= args.size()) {
      out.push_back(ch);
      continue;
    }
    const Arg& a = args[next++];
    if (const auto* text = std::get_if<std::string>(&a)) {
      out.append("'").append(base::ReplaceAll(*text, "'", "''")).append("'");
    } else {
      out.append(std::to_string(std::get<int64_t>(a)));
    }
  }
  return out;
}

}  // namespace db::ormlog
