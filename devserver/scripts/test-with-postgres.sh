#!/usr/bin/env bash
# Runs the devserver suite against a real PostgreSQL server: installs Debian's postgresql when
# it is missing, starts a throwaway cluster on a free loopback port in a temp directory, runs
# the tests with ORVANE_TEST_DATABASE_URL pointing at it, and removes the cluster again.
# With arguments it runs that command instead of the suite (e.g. the fan-out benchmark:
#   scripts/test-with-postgres.sh sh -c 'node ../bench/realtime-fanout.mjs --database-url "$ORVANE_TEST_DATABASE_URL"').
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

find_pg_bin() {
  local dir
  dir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)"
  [[ -n "$dir" && -x "$dir/initdb" && -x "$dir/pg_ctl" ]] && echo "$dir"
}

pg_bin="$(find_pg_bin || true)"
if [[ -z "$pg_bin" ]]; then
  if [[ "$(id -u)" != 0 ]]; then
    echo "test-with-postgres: PostgreSQL is not installed and installing it needs root (apt-get install postgresql)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends postgresql >/dev/null ||
    { apt-get update >/dev/null && apt-get install -y --no-install-recommends postgresql >/dev/null; }
  pg_bin="$(find_pg_bin)"
fi

# The server refuses to run as root: run the cluster as the postgres account then.
as_owner=()
work="$(mktemp -d "${TMPDIR:-/tmp}/orvane-pg.XXXXXX")"
if [[ "$(id -u)" == 0 ]]; then
  chown postgres: "$work"
  as_owner=(runuser -u postgres --)
fi

port="$(node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')"

cleanup() {
  "${as_owner[@]}" "$pg_bin/pg_ctl" -D "$work/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

"${as_owner[@]}" "$pg_bin/initdb" -D "$work/data" -U postgres --auth=trust -E UTF8 --no-locale >/dev/null
# Durability is pointless for a cluster that is thrown away after the run.
"${as_owner[@]}" "$pg_bin/pg_ctl" -D "$work/data" -l "$work/server.log" -w \
  -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$work -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
  start >/dev/null

echo "test-with-postgres: PostgreSQL $("$pg_bin/postgres" --version | awk '{print $3}') on 127.0.0.1:$port"
export ORVANE_TEST_DATABASE_URL="postgres://postgres@127.0.0.1:$port/postgres"
cd "$here"
if [[ $# -gt 0 ]]; then
  "$@"
else
  node --test --test-concurrency=2 test/*.test.js
fi
