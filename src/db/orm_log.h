#pragma once

// The ORM handle's log lines, written through a line logger on standard
// output whose prefix is "\r\n", so each line starts with the date and time.

#include <chrono>
#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/engine.h"

namespace db::ormlog {

inline constexpr std::string_view kReset = "\033[0m";
inline constexpr std::string_view kRed = "\033[31m";
inline constexpr std::string_view kMagenta = "\033[35m";
inline constexpr std::string_view kYellow = "\033[33m";
inline constexpr std::string_view kRedBold = "\033[31;1m";
inline constexpr std::string_view kMagentaBold = "\033[35;1m";
inline constexpr std::string_view kBlueBold = "\033[34;1m";

// "file:line" of the call that reached the ORM.
std::string Location(const std::source_location& where);

// A failure message: the location in magenta, a line break, "[error] " in red,
// then the message.
std::string FailureMessage(const std::source_location& where, std::string_view message);

// A failed statement: the location (bold red), a blank and the error (bold
// magenta), a line break, "[%.3fms] " (yellow), "[rows:%v]" (bold blue; "-"
// when `rows` < 0), a blank and the statement with its values written in.
std::string FailedStatement(const std::source_location& where, const base::Error& err,
                            std::chrono::nanoseconds took, int64_t rows, std::string_view sql);

// The statement with each "?" replaced by its argument: integers as they are,
// texts in single quotes (a quote inside doubled). For display only.
std::string ExplainSql(std::string_view sql, std::span<const Arg> args);

}  // namespace db::ormlog
