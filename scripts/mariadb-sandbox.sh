#!/usr/bin/env bash
# A throwaway MariaDB server in a temporary directory, for tests, the demo and
# the benchmarks. Runs as root without systemd, listens on 127.0.0.1 (a free
# port) and on a unix socket, with lower_case_table_names=1.
#
#   mariadb-sandbox.sh start [DIR]   initialise and start; prints shell lines
#                                    MDB_DIR= MDB_PID= MDB_PORT= MDB_SOCK=
#                                    MDB_USER= MDB_PASSWORD= MDB_DB=
#   mariadb-sandbox.sh restart DIR   start the server of DIR again on its data
#                                    directory, port and user (after it was
#                                    killed, for fault tests); prints the same
#   mariadb-sandbox.sh stop DIR      stop the server started in DIR, by its pid
#
# The password user (MDB_USER) may create and drop databases, so test suites
# can make schemas of their own, and grant privileges, so they can make users
# with fewer. Root reaches the server over the socket only.
#
# Variables read by start (restart keeps what start was given):
#   MDB_SSL_CERT, MDB_SSL_KEY   PEM files: the server offers TLS with them
#   MDB_LOWER_CASE_TABLE_NAMES  0 compares table names with case, as a stock
#                               Debian server does (default 1)
set -euo pipefail

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# Starts mariadbd on $DIR/data with $PORT and $SOCK, waits until it answers.
run_server() {
  mariadbd --no-defaults --user=root --datadir="$DIR/data" \
    --socket="$SOCK" --port="$PORT" --bind-address=127.0.0.1 \
    --lower-case-table-names="$LOWER_CASE" --pid-file="$DIR/mariadbd.pid" \
    --log-error="$DIR/error.log" --skip-name-resolve --skip-log-bin \
    --innodb-buffer-pool-size=64M --innodb-flush-log-at-trx-commit=2 \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --max-connections=500 "${TLS_ARGS[@]}" </dev/null >"$DIR/stdout.log" 2>&1 &
  PID=$!
  echo "$PID" >"$DIR/started.pid"
  for _ in $(seq 1 600); do
    if mariadb-admin --no-defaults --socket="$SOCK" -uroot ping >/dev/null 2>&1; then return 0; fi
    if ! kill -0 "$PID" 2>/dev/null; then
      echo "mariadb-sandbox: mariadbd ended, see $DIR/error.log" >&2
      exit 1
    fi
    sleep 0.05
  done
}

# The server's TLS options, when a certificate was given.
tls_args() {
  TLS_ARGS=()
  if [ -n "$SSL_CERT" ]; then TLS_ARGS=(--ssl-cert="$SSL_CERT" --ssl-key="$SSL_KEY"); fi
}

print_env() {
  printf 'MDB_DIR=%s\nMDB_PID=%s\nMDB_PORT=%s\nMDB_SOCK=%s\nMDB_USER=%s\nMDB_PASSWORD=%s\nMDB_DB=%s\n' \
    "$DIR" "$PID" "$PORT" "$SOCK" "$USER_NAME" "$PASSWORD" "$DB"
}

cmd=${1:-}
case "$cmd" in
start)
  LOWER_CASE=${MDB_LOWER_CASE_TABLE_NAMES:-1}
  SSL_CERT=${MDB_SSL_CERT:-}
  SSL_KEY=${MDB_SSL_KEY:-}
  tls_args
  DIR=${2:-$(mktemp -d /tmp/easync-mdb.XXXXXX)}
  mkdir -p "$DIR"
  PORT=$(free_port)
  SOCK="$DIR/mysql.sock"
  USER_NAME=easync_test
  PASSWORD=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  DB=easync_test
  mariadb-install-db --no-defaults --user=root --datadir="$DIR/data" \
    --auth-root-authentication-method=socket --skip-test-db --skip-name-resolve \
    --lower-case-table-names="$LOWER_CASE" >"$DIR/install.log" 2>&1 || {
    echo "mariadb-sandbox: mariadb-install-db failed, see $DIR/install.log" >&2
    exit 1
  }
  run_server
  mariadb --no-defaults --socket="$SOCK" -uroot <<SQL
CREATE DATABASE IF NOT EXISTS $DB CHARACTER SET utf8mb4;
CREATE USER IF NOT EXISTS '$USER_NAME'@'%' IDENTIFIED BY '$PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO '$USER_NAME'@'%' WITH GRANT OPTION;
SQL
  # What restart needs; the directory is the caller's own (mode 0700 by mktemp).
  printf 'PORT=%s\nPASSWORD=%s\nLOWER_CASE=%s\nSSL_CERT=%s\nSSL_KEY=%s\n' "$PORT" "$PASSWORD" \
    "$LOWER_CASE" "$SSL_CERT" "$SSL_KEY" >"$DIR/sandbox.env"
  print_env
  ;;
restart)
  DIR=${2:?usage: mariadb-sandbox.sh restart DIR}
  [ -f "$DIR/sandbox.env" ] || { echo "mariadb-sandbox: no sandbox in $DIR" >&2; exit 1; }
  PORT=$(sed -n 's/^PORT=//p' "$DIR/sandbox.env")
  PASSWORD=$(sed -n 's/^PASSWORD=//p' "$DIR/sandbox.env")
  LOWER_CASE=$(sed -n 's/^LOWER_CASE=//p' "$DIR/sandbox.env")
  LOWER_CASE=${LOWER_CASE:-1}
  SSL_CERT=$(sed -n 's/^SSL_CERT=//p' "$DIR/sandbox.env")
  SSL_KEY=$(sed -n 's/^SSL_KEY=//p' "$DIR/sandbox.env")
  tls_args
  SOCK="$DIR/mysql.sock"
  USER_NAME=easync_test
  DB=easync_test
  run_server
  print_env
  ;;
stop)
  DIR=${2:?usage: mariadb-sandbox.sh stop DIR}
  [ -f "$DIR/started.pid" ] || exit 0
  PID=$(cat "$DIR/started.pid")
  if kill -0 "$PID" 2>/dev/null; then
    kill -TERM "$PID"
    for _ in $(seq 1 600); do kill -0 "$PID" 2>/dev/null || break; sleep 0.05; done
    if kill -0 "$PID" 2>/dev/null; then kill -KILL "$PID" 2>/dev/null || true; fi
  fi
  rm -rf "$DIR"
  ;;
*)
  echo "usage: mariadb-sandbox.sh start [DIR] | restart DIR | stop DIR" >&2
  exit 2
  ;;
esac
