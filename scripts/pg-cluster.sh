# Shell helpers shared by the test fixture (tests/fixtures/postgres.sh) and the demo
# database (scripts/demo-db): a private PostgreSQL 15 cluster on a loopback port with TLS
# certificates from a locally made certificate authority. Source it; it defines functions only.

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}

# initdb refuses to run as root, so as root every server command runs as `postgres`.
pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

pg_owner() {
  if [ "$(id -u)" -eq 0 ]; then echo postgres; else id -un; fi
}

# Hands a directory to the server's user and checks that this user can reach it.
pg_own_dir() {
  local dir=$1
  mkdir -p "$dir"
  if [ "$(id -u)" -eq 0 ]; then
    chown -R postgres: "$dir"
    if ! runuser -u postgres -- test -x "$dir"; then
      echo "pg-cluster: user postgres cannot reach $dir (a parent directory is not traversable)" >&2
      return 1
    fi
  fi
}

# pg_reachable_dir <preferred> <tag>: <preferred> when the server's user can reach it, else a
# directory of its own under /var/tmp (a checkout under /root is not traversable by postgres).
# The fallback name depends only on <preferred>, so start and stop agree on it.
pg_reachable_dir() {
  local preferred=$1 tag=$2 parent
  parent=$(dirname "$preferred")
  mkdir -p "$parent"
  if [ "$(id -u)" -ne 0 ] || runuser -u postgres -- test -x "$parent"; then
    echo "$preferred"
  else
    echo "/var/tmp/quarrow-$tag-$(printf %s "$preferred" | md5sum | cut -c1-12)"
  fi
}

# A loopback TCP port that nothing listens on right now.
pg_free_port() {
  /usr/bin/python3 - <<'EOF'
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
EOF
}

# pg_make_ca <dir> <common name>: <dir>/ca.key and <dir>/ca.crt (EC keys: fast to make).
pg_make_ca() {
  local dir=$1 cn=$2
  mkdir -p "$dir"
  openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
    -keyout "$dir/ca.key" -out "$dir/ca.crt" -days 3650 -subj "/CN=$cn" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>/dev/null
}

# pg_make_cert <ca dir> <out prefix> <common name> <subjectAltName list>
pg_make_cert() {
  local ca=$1 out=$2 cn=$3 san=$4
  openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
    -keyout "$out.key" -out "$out.csr" -subj "/CN=$cn" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' \
    "$san" > "$out.ext"
  openssl x509 -req -in "$out.csr" -CA "$ca/ca.crt" -CAkey "$ca/ca.key" -CAcreateserial \
    -out "$out.crt" -days 3650 -extfile "$out.ext" 2>/dev/null
  rm -f "$out.csr" "$out.ext"
  chmod 600 "$out.key"
}

# pg_initdb <data dir>: an empty cluster, UTF-8, trust only on the local socket.
pg_initdb() {
  local data=$1
  pg_own_dir "$(dirname "$data")"
  pg_as_owner "$PG_BIN/initdb" -D "$data" -U postgres -E UTF8 --locale=C.UTF-8 \
    --auth-local=trust --auth-host=reject --no-sync >/dev/null
}

# pg_start <data dir> <log file>: starts the cluster and waits until it accepts connections.
pg_start() {
  local data=$1 log=$2
  pg_as_owner touch "$log"
  pg_as_owner "$PG_BIN/pg_ctl" -D "$data" -l "$log" -w -t 30 start >/dev/null
}

# pg_stop <data dir>: stops the cluster if it runs; quiet and successful otherwise.
pg_stop() {
  local data=$1
  [ -f "$data/postmaster.pid" ] || return 0
  pg_as_owner "$PG_BIN/pg_ctl" -D "$data" -m fast -w -t 30 stop >/dev/null 2>&1 || true
}

pg_running() {
  local data=$1
  [ -f "$data/postmaster.pid" ] && pg_as_owner "$PG_BIN/pg_ctl" -D "$data" status >/dev/null 2>&1
}

# pg_psql <socket dir> <port> [psql args...]: superuser psql over the private socket.
pg_psql() {
  local sock=$1 port=$2
  shift 2
  pg_as_owner "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$sock" -p "$port" -U postgres "$@"
}

# Single-quoted SQL literal of a text.
pg_literal() {
  printf "'%s'" "${1//\'/\'\'}"
}
