#include "db/connection.h"

#include <mysqld_error.h>
#include <poll.h>

#include "base/text.h"

namespace db {

Statement* StatementCache::Find(std::string_view sql) {
  const auto it = index_.find(sql);
  if (it == index_.end()) return nullptr;
  entries_.splice(entries_.begin(), entries_, it->second);
  return it->second->stmt.get();
}

Statement* StatementCache::Insert(std::string_view sql, std::unique_ptr<Statement> stmt) {
  if (capacity_ == 0) {
    uncached_ = std::move(stmt);
    return uncached_.get();
  }
  Erase(sql);
  entries_.push_front(Entry{std::string(sql), std::move(stmt)});
  index_.emplace(entries_.front().sql, entries_.begin());
  while (entries_.size() > capacity_) {
    index_.erase(entries_.back().sql);
    entries_.pop_back();
  }
  return entries_.front().stmt.get();
}

void StatementCache::Erase(std::string_view sql) {
  uncached_.reset();
  const auto it = index_.find(sql);
  if (it == index_.end()) return;
  const auto entry = it->second;
  index_.erase(it);
  entries_.erase(entry);
}

void StatementCache::Clear() {
  uncached_.reset();
  index_.clear();
  entries_.clear();
}

namespace {

constexpr unsigned kConnectTimeoutSeconds = 30;

// Asks for TLS as `options` say, before the handshake.
void SetTls(MYSQL* mysql, const ConnectionOptions& options) {
  if (options.tls == TlsMode::kOff) return;
  // With no CA file the library verifies against the system's CAs.
  mysql_ssl_set(mysql, nullptr, nullptr,
                options.tls_ca_file.empty() ? nullptr : options.tls_ca_file.c_str(), nullptr,
                nullptr);
  const my_bool verify = options.tls == TlsMode::kVerify ? 1 : 0;
  mysql_options(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  if (options.tls != TlsMode::kPreferred) {
    const my_bool enforce = 1;
    mysql_options(mysql, MYSQL_OPT_SSL_ENFORCE, &enforce);
  }
}

void SetTimeouts(MYSQL* mysql, const ConnectionOptions& options) {
  const unsigned connect = options.connect_timeout.value_or(kConnectTimeoutSeconds);
  if (connect > 0) mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connect);
  if (options.read_timeout.value_or(0) > 0) {
    mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &*options.read_timeout);
  }
  if (options.write_timeout.value_or(0) > 0) {
    mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &*options.write_timeout);
  }
}

std::string CharsetName(const std::string& charset) {
  // A list "a,b" names the preferred set first.
  std::string first = charset.substr(0, charset.find(','));
  return first == "utf8" ? "utf8mb4" : first;
}

}  // namespace

base::Result<std::unique_ptr<Connection>> Connection::Open(const Dsn& dsn,
                                                           std::size_t stmt_cache_capacity) {
  // The library's global set-up is not thread-safe: done once, before any
  // thread's first mysql_init.
  static const bool library_ready = mysql_library_init(0, nullptr, nullptr) == 0;
  const std::string target = dsn.host + ":" + std::to_string(dsn.port);
  if (!library_ready) return base::Error("connect to " + target + ": client library set-up failed");
  MysqlHandle mysql(mysql_init(nullptr));
  if (mysql == nullptr) return base::Error("connect to " + target + ": out of memory");
  const unsigned protocol = MYSQL_PROTOCOL_TCP;  // "localhost" would otherwise mean the socket
  mysql_options(mysql.get(), MYSQL_OPT_PROTOCOL, &protocol);
  SetTimeouts(mysql.get(), dsn.options);
  SetTls(mysql.get(), dsn.options);
  if (!dsn.charset.empty()) {
    // Set for the handshake, so the connection speaks it from its first statement.
    mysql_options(mysql.get(), MYSQL_SET_CHARSET_NAME, CharsetName(dsn.charset).c_str());
  }
  if (mysql_real_connect(mysql.get(), dsn.host.c_str(), dsn.user.c_str(), dsn.password.c_str(),
                         dsn.name.empty() ? nullptr : dsn.name.c_str(), dsn.port, nullptr,
                         0) == nullptr) {
    const base::Error err = ConnectionError(mysql.get());
    return base::Error(base::MaskSecret("connect to " + target + ": " + err.text(), dsn.password));
  }
  // Without verification the library may settle for clear text when the
  // server offers no TLS; a required TLS must not end that way.
  const bool required =
      dsn.options.tls == TlsMode::kVerify || dsn.options.tls == TlsMode::kSkipVerify;
  if (required && mysql_get_ssl_cipher(mysql.get()) == nullptr) {
    return base::Error("connect to " + target +
                       ": tls=" + std::string(TlsModeName(dsn.options.tls)) +
                       " asks for TLS and the server does not offer it");
  }
  return std::unique_ptr<Connection>(new Connection(std::move(mysql), stmt_cache_capacity));
}

base::Result<int64_t> Connection::Run(std::string_view sql, std::span<const Arg> args,
                                      const RowCallback* on_row, bool parse_time) {
  bool lost = false;
  Statement* stmt = cache_.Find(sql);
  if (stmt == nullptr) {
    auto prepared = Statement::Prepare(mysql_.get(), sql, lost);
    if (!prepared.ok() && !lost && cache_.size() > 0 &&
        mysql_errno(mysql_.get()) == ER_MAX_PREPARED_STMT_COUNT_REACHED) {
      cache_.Clear();  // give the server's statement slots back, then try once more
      prepared = Statement::Prepare(mysql_.get(), sql, lost);
    }
    if (!prepared.ok()) {
      lost_ = lost_ || lost;
      return prepared.error();
    }
    stmt = cache_.Insert(sql, std::move(prepared).value());
  }
  auto result = stmt->Run(args, on_row, parse_time, lost);
  if (!result.ok()) {
    // A statement that failed may hold an unread result: never reuse it.
    lost_ = lost_ || lost;
    cache_.Erase(sql);
  }
  return result;
}

base::Result<StatementShape> Connection::Describe(std::string_view sql) {
  bool lost = false;
  auto prepared = Statement::Prepare(mysql_.get(), sql, lost);
  if (!prepared.ok()) {
    lost_ = lost_ || lost;
    return prepared.error();
  }
  auto shape = (*prepared)->Shape(lost);
  lost_ = lost_ || lost;
  return shape;
}

base::Error Connection::Checked(int rc) {
  if (rc == 0) return {};
  lost_ = lost_ || IsConnectionLost(mysql_errno(mysql_.get()));
  return ConnectionError(mysql_.get());
}

base::Error Connection::RunText(std::string_view sql) {
  if (auto err = Checked(mysql_real_query(mysql_.get(), sql.data(), sql.size())); !err.ok()) {
    return err;
  }
  ResultHandle unexpected(mysql_store_result(mysql_.get()));  // frees a result if one came
  return {};
}

base::Error Connection::Commit() { return Checked(mysql_commit(mysql_.get()) ? 1 : 0); }
base::Error Connection::Rollback() { return Checked(mysql_rollback(mysql_.get()) ? 1 : 0); }
base::Error Connection::Ping() { return Checked(mysql_ping(mysql_.get())); }

bool Connection::LooksAlive() const {
  if (lost_) return false;
  pollfd p{};
  p.fd = static_cast<int>(mysql_get_socket(mysql_.get()));
  if (p.fd < 0) return false;
  p.events = POLLIN;
  // An idle connection has nothing to read; readable means closed (or an
  // error packet announcing that it was killed).
  return ::poll(&p, 1, 0) == 0;
}

}  // namespace db
