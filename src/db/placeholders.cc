#include "db/placeholders.h"

namespace db {
namespace {

// The position after the quoted part that starts at `open` (a quote character).
std::size_t SkipQuoted(std::string_view sql, std::size_t open) {
  const char quote = sql[open];
  std::size_t i = open + 1;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\\' && quote != '`') {
      i += 2;  // an escaped character, whatever it is
    } else if (c == quote) {
      if (i + 1 < sql.size() && sql[i + 1] == quote) {
        i += 2;  // a doubled quote stands for itself
      } else {
        return i + 1;
      }
    } else {
      ++i;
    }
  }
  return sql.size();
}

std::size_t SkipLine(std::string_view sql, std::size_t from) {
  const std::size_t end = sql.find('\n', from);
  return end == std::string_view::npos ? sql.size() : end + 1;
}

// "--" starts a comment only when a blank or control character (or the end)
// follows it; "1--1" is arithmetic.
bool DashComment(std::string_view sql, std::size_t i) {
  if (sql.substr(i, 2) != "--") return false;
  return i + 2 >= sql.size() || static_cast<unsigned char>(sql[i + 2]) <= ' ';
}

// True for /*! and /*M!, whose content the server executes.
bool ExecutableComment(std::string_view sql, std::size_t i) {
  return sql.substr(i, 3) == "/*!" || sql.substr(i, 4) == "/*M!";
}

}  // namespace

std::size_t CountPlaceholders(std::string_view sql) {
  std::size_t marks = 0;
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      i = SkipQuoted(sql, i);
    } else if (c == '#' || DashComment(sql, i)) {
      i = SkipLine(sql, i);
    } else if (sql.substr(i, 2) == "/*") {
      if (ExecutableComment(sql, i)) {
        i += sql[i + 2] == 'M' ? 4 : 3;  // the content is read as statement text
        continue;
      }
      const std::size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      marks += c == '?' ? 1 : 0;
      ++i;
    }
  }
  return marks;
}

}  // namespace db
