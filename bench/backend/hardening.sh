#!/usr/bin/env bash
# Hostile clients against velkor-backend on loopback; prints figures, asserts nothing:
#   1. peak RSS of the service during one request with a 200 MB chunk extension;
#   2. its CPU while 1,100 idle connections are held, with 1024 descriptors (so that they run
#      out: the unit's LimitNOFILE is higher), and whether it still answers meanwhile;
#   3. a victim's answers (status, latency) while 20 loopback addresses (127.0.0.10-29) ask for
#      new names, at the provider's real rate (3/s) and the shipped client limits;
#   4. the same flood at one provider call a second: one flooder asks for a name that a user
#      then asks for too, and a bystander asks for another (statuses and waits of the three).
# Usage: bench/backend/hardening.sh [build dir, default build-test] [velkor-backend to measure,
#        default the build's; e.g. an older build's, for a before and after]
#        VELKOR_BENCH_SHORT=1: a few seconds per step, to show that each one still runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-test}
cmake --build "$build" -j2 --target velkor-backend bench_fake_provider >/dev/null
# shellcheck source=bench/backend/lib.sh
source bench/backend/lib.sh
backend=${2:-$backend}
clients=bench/backend/hardening.py
megabytes=200 idle_seconds=10 flood_seconds=30
if [[ -n ${VELKOR_BENCH_SHORT:-} ]]; then
  megabytes=2 idle_seconds=2 flood_seconds=5
fi
start_fake fa fortnite-api 50 0

echo "== 1. one request with a $megabytes MB chunk extension"
start_backend ext fa fortnite-api
python3 "$clients" chunk-extension "$port_ext" "$pid_ext" "$megabytes"
kill "$pid_ext"

echo "== 2. 1,100 idle connections held $idle_seconds s, the service limited to 1024 descriptors"
launch=(prlimit --nofile=1024:1024)
start_backend idle fa fortnite-api
launch=()
python3 "$clients" idle-sockets "$port_idle" "$pid_idle" 1100 "$idle_seconds"
kill "$pid_idle"

echo "== 3. 20 addresses flooding new names for $flood_seconds s; one more asks for a new name every 2 s"
start_backend flood fa fortnite-api VELKOR_BACKEND_FORTNITE_API_RATE=3 \
  VELKOR_BACKEND_CLIENT_RATE_PER_MINUTE=60 VELKOR_BACKEND_CLIENT_BURST=20
python3 "$clients" flood "$port_flood" 20 "$flood_seconds"
kill "$pid_flood"

echo "== 4. 20 addresses flooding at 1 provider call a second; a user joins a flooder's name"
start_backend joiner fa fortnite-api VELKOR_BACKEND_FORTNITE_API_RATE=1 \
  VELKOR_BACKEND_CLIENT_RATE_PER_MINUTE=60 VELKOR_BACKEND_CLIENT_BURST=20
python3 "$clients" joiner "$port_joiner" 20
kill "$pid_joiner"
echo "provider calls: $(stop_fake fa)"
