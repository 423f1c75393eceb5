#!/usr/bin/env bash
# Sets up, builds and starts Velkor. Without VELKOR_BACKEND_URL it also starts the statistics
# backend (velkor-backend) on a free loopback port with your provider credentials, points Velkor
# at it, and stops it when Velkor exits. Credentials: VELKOR_FORTNITE_API_KEY, or the files in
# ${XDG_CONFIG_HOME:-~/.config}/velkor-backend/ (see the README).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

if [[ -n ${VELKOR_BACKEND_URL+set} ]]; then
  exec build/src/app/velkor
fi

state_dir=${XDG_STATE_HOME:-$HOME/.local/state}/velkor-backend
mkdir -p "$state_dir"
log="$state_dir/backend.log"
secrets=$(mktemp -d)
backend_pid=
stop_backend() {
  if [[ -n $backend_pid ]] && kill -0 "$backend_pid" 2>/dev/null; then
    kill -TERM "$backend_pid"
    wait "$backend_pid" || true
  fi
  rm -rf "$secrets"
}
trap stop_backend EXIT

# A key given in the environment goes to a private file: the service reads keys from files only.
if [[ -n ${VELKOR_FORTNITE_API_KEY:-} ]]; then
  (umask 077 && printf '%s\n' "$VELKOR_FORTNITE_API_KEY" >"$secrets/fortnite-api.key")
  export VELKOR_BACKEND_FORTNITE_API_KEY_FILE="$secrets/fortnite-api.key"
fi

# Port 0: the service takes a free port and says which in its first line.
VELKOR_BACKEND_LISTEN=127.0.0.1:0 build/src/backend/velkor-backend >"$log" 2>&1 &
backend_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*"event":"listening".*"port":\([0-9]*\).*/\1/p' "$log" | head -n1)
  [[ -n $port ]] && break
  if ! kill -0 "$backend_pid" 2>/dev/null; then
    cat "$log" >&2
    echo "velkor-backend did not start (log above)" >&2
    exit 1
  fi
  sleep 0.1
done
if [[ -z $port ]]; then
  echo "velkor-backend did not announce its port; see $log" >&2
  exit 1
fi
if grep -q '"provider":"none"' "$log"; then
  echo "velkor-backend has no provider credentials: every profile will show the key message." >&2
  echo "See the README, section \"Statistics backend\"." >&2
fi
echo "velkor-backend on http://127.0.0.1:$port (log: $log)"

status=0
VELKOR_BACKEND_URL="http://127.0.0.1:$port" build/src/app/velkor || status=$?
exit "$status"
