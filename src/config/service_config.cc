#include "config/service_config.h"

#include <toml++/toml.h>

#include <algorithm>
#include <exception>
#include <string>

#include "base/text.h"
#include "config/convert.h"
#include "config/read_file.h"
#include "config/settings.h"

namespace config {

namespace {

constexpr std::string_view kConfFile = "conf/conf.toml";

// The node for field key `key`: the key written exactly, else one written in
// other case (the last of them in the file), else none.
const toml::node* FindKey(const toml::table& tbl, std::string_view key) {
  if (const toml::node* exact = tbl.get(key)) return exact;
  const toml::node* found = nullptr;
  for (auto&& [k, v] : tbl) {
    if (!base::EqualFoldAscii(k.str(), key)) continue;
    if (found == nullptr || v.source().begin > found->source().begin) found = &v;
  }
  return found;
}

std::string_view TypeName(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a float";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    default:
      return "no value";
  }
}

base::Error WrongType(const toml::node& n, std::string_view path, std::string_view wanted) {
  return base::Error("line " + std::to_string(n.source().begin.line) + ": key " +
                     std::string(path) + ": expected " + std::string(wanted) + ", found " +
                     std::string(TypeName(n)));
}

// A reader of one table; `path` is the table's key for error texts.
struct TableReader {
  const toml::table& tbl;
  std::string_view path;

  std::string Path(std::string_view key) const {
    return std::string(path) + "." + std::string(key);
  }

  base::Error Text(std::string_view key, std::string& out) const {
    const toml::node* n = FindKey(tbl, key);
    if (n == nullptr) return {};
    if (!n->is_string()) return WrongType(*n, Path(key), "a string");
    out = n->as_string()->get();
    return {};
  }

  base::Error Integer(std::string_view key, int64_t& out) const {
    const toml::node* n = FindKey(tbl, key);
    if (n == nullptr) return {};
    if (!n->is_integer()) return WrongType(*n, Path(key), "an integer");
    out = n->as_integer()->get();
    return {};
  }

  // An integer is kept as that bare count; a string must be a duration text.
  base::Error Duration(std::string_view key, std::chrono::nanoseconds& out,
                       bool* has_unit = nullptr) const {
    const toml::node* n = FindKey(tbl, key);
    if (n == nullptr) return {};
    if (n->is_integer()) {
      out = std::chrono::nanoseconds(n->as_integer()->get());
      return {};
    }
    if (!n->is_string()) return WrongType(*n, Path(key), "an integer or a duration text");
    const std::string& text = n->as_string()->get();
    const auto d = ParseDurationText(text);
    if (!d) {
      return base::Error("line " + std::to_string(n->source().begin.line) + ": key " + Path(key) +
                         ": invalid duration \"" + text + "\"");
    }
    out = *d;
    if (has_unit != nullptr) *has_unit = true;
    return {};
  }
};

// The sub-table for `key` of the root; none when the file lacks it.
base::Result<const toml::table*> SubTable(const toml::table& root, std::string_view key) {
  const toml::node* n = FindKey(root, key);
  if (n == nullptr) return static_cast<const toml::table*>(nullptr);
  if (!n->is_table()) return WrongType(*n, key, "a table");
  return n->as_table();
}

base::Error FillDB(const toml::table& root, MySQLConfig& db) {
  base::Result<const toml::table*> tbl = SubTable(root, "db");
  if (!tbl.ok()) return tbl.error();
  if (*tbl == nullptr) return {};
  const TableReader r{**tbl, "db"};
  for (base::Error err : {r.Text("dsn", db.DSN), r.Integer("active", db.Active),
                          r.Integer("idle", db.Idle), r.Duration("idle_timeout", db.IdleTimeout)}) {
    if (!err.ok()) return err;
  }
  return {};
}

base::Error FillHttp(const toml::table& root, Http& http) {
  base::Result<const toml::table*> tbl = SubTable(root, "http");
  if (!tbl.ok()) return tbl.error();
  if (*tbl == nullptr) return {};
  const TableReader r{**tbl, "http"};
  for (base::Error err : {r.Duration("timeout", http.TimeOut, &http.TimeOutHasUnit),
                          r.Text("sapname", http.SapName), r.Text("sappwd", http.SapPwd)}) {
    if (!err.ok()) return err;
  }
  return {};
}

// The parser's description of a syntax error with what it quotes of the
// input masked: it quotes the text it found ("saw 'Tr0'", "'9876...' is not
// representable in 64 bits", "unknown escape sequence '\\q'"), which may be
// a password. What it expected ("expected 'true'") is its own and stays.
std::string MaskQuotedInput(std::string_view description) {
  std::string out;
  for (std::size_t i = 0; i < description.size();) {
    const std::size_t open = description.find('\'', i);
    const std::size_t close =
        open == std::string_view::npos ? open : description.find('\'', open + 1);
    if (close == std::string_view::npos) {
      out.append(description.substr(i));
      break;
    }
    out.append(description.substr(i, open + 1 - i));
    const bool expected = description.substr(0, open).ends_with("expected ");
    out.append(expected ? description.substr(open + 1, close - open - 1) : "******");
    out.push_back('\'');
    i = close + 1;
  }
  return out;
}

base::Result<toml::table> ParseToml(const std::string& text, const std::string& path) {
  try {
    return toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    return base::Error("line " + std::to_string(e.source().begin.line) + ", column " +
                       std::to_string(e.source().begin.column) + ": " +
                       MaskQuotedInput(e.description()));
  } catch (const std::exception& e) {
    return base::Error(e.what());
  }
}

// Reads the file into `out`; `out` is left untouched on failure.
base::Error LoadServiceConfig(const std::string& path, Config& out) {
  base::Result<std::string> text = ReadWholeFile(path);
  if (!text.ok()) return text.error();
  base::Result<toml::table> root = ParseToml(*text, path);
  if (!root.ok()) return root.error();
  Config loaded;
  if (base::Error err = FillDB(*root, loaded.DB); !err.ok()) return err;
  if (base::Error err = FillHttp(*root, loaded.Http); !err.ok()) return err;
  out = std::move(loaded);
  return {};
}

}  // namespace

// Appended, not concatenated: GCC 12 at -O2 and above warns (-Wrestrict, a
// false alarm) on a std::string temporary + literal chain once inlined.
std::string ConfPath(std::string_view dir) {
  std::string path(dir);
  path.append(kConfFile);
  return path;
}

base::Error Init(std::string_view dir, Config& out) {
  out = Config{};
  base::Error err = LoadServiceConfig(ConfPath(dir), out);
  if (!err.ok()) return err.Wrap("config Init ");
  return {};
}

std::chrono::nanoseconds ClientTimeLimit(const Http& http) {
  if (http.TimeOutHasUnit) return http.TimeOut;
  const auto secs = static_cast<uint64_t>(http.TimeOut.count()) * 1'000'000'000ULL;
  return std::chrono::nanoseconds(static_cast<int64_t>(secs));
}

}  // namespace config
