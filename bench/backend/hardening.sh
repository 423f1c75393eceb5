#!/usr/bin/env bash
# Hostile clients against velkor-backend on loopback; prints figures, asserts nothing:
#   1. peak RSS of the service during one request with a 200 MB chunk extension;
#   2. its CPU while 1,100 idle connections are held, with 1024 descriptors (so that they run
#      out: the unit's LimitNOFILE is higher), and whether it still answers meanwhile;
#   3. a victim's answers (status, latency) while 20 loopback addresses (127.0.0.10-29) ask for
#      new names, at the provider's real rate (3/s) and the shipped client limits.
# Usage: bench/backend/hardening.sh [build dir, default build-test] [velkor-backend to measure,
#        default the build's; e.g. an older build's, for a before and after]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-test}
cmake --build "$build" -j2 --target velkor-backend bench_fake_provider >/dev/null
# shellcheck source=bench/backend/lib.sh
source bench/backend/lib.sh
backend=${2:-$backend}
clients=bench/backend/hardening.py
start_fake fa fortnite-api 50 0

echo "== 1. one request with a 200 MB chunk extension"
start_backend ext fa fortnite-api
python3 "$clients" chunk-extension "$port_ext" "$pid_ext" 200
kill "$pid_ext"

echo "== 2. 1,100 idle connections held 10 s, the service limited to 1024 descriptors"
launch=(prlimit --nofile=1024:1024)
start_backend idle fa fortnite-api
launch=()
python3 "$clients" idle-sockets "$port_idle" "$pid_idle" 1100 10
kill "$pid_idle"

echo "== 3. 20 addresses flooding new names for 30 s; one more asks for a new name every 2 s"
start_backend flood fa fortnite-api VELKOR_BACKEND_FORTNITE_API_RATE=3 \
  VELKOR_BACKEND_CLIENT_RATE_PER_MINUTE=60 VELKOR_BACKEND_CLIENT_BURST=20
python3 "$clients" flood "$port_flood" 20 30
kill "$pid_flood"
echo "provider calls: $(stop_fake fa)"
