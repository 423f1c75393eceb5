#!/usr/bin/env bash
# Soak of three velkor-backend instances sharing Redis: a steady load over 1,000 names for
# VELKOR_SOAK_SECONDS (600 by default), Redis restarted once in the middle. Prints failed
# requests (5xx and transport errors), 429s, the provider's average rate and each instance's RSS
# over time (with its slope). Asserts nothing.
# Usage: bench/backend/soak.sh [build dir, default build-test]  (needs wrk, redis-server)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-test}
seconds=${VELKOR_SOAK_SECONDS:-600}
rate=3
cmake --build "$build" -j2 --target velkor-backend bench_fake_provider >/dev/null
source bench/backend/lib.sh

redis_port=$(free_port)
start_redis() {
  redis-server --port "$redis_port" --bind 127.0.0.1 --save '' --appendonly no \
    >>"$work/redis.log" &
  redis_pid=$!
  pids+=($redis_pid)
  sleep 0.3
}
start_redis
start_fake fa fortnite-api 50 0
for i in 1 2 3; do
  start_backend "s$i" fa fortnite-api VELKOR_REDIS_URL="redis://127.0.0.1:$redis_port" \
    VELKOR_BACKEND_FORTNITE_API_RATE=$rate VELKOR_BACKEND_INSTANCES=3
done

# Each connection waits 20 ms between requests: 3 x 4 connections, about 600 requests/s.
cat >"$work/soak.lua" <<'LUA'
local threads = {}
setup = function(thread) table.insert(threads, thread) end
init = function() counts = {} end
request = function()
  return wrk.format("GET", "/v1/stats/Joueur%20" .. math.random(1, 1000))
end
delay = function() return 20 end
response = function(status) counts[status] = (counts[status] or 0) + 1 end
-- done() runs in wrk's main Lua state: the counts are fetched from each thread.
done = function(summary)
  for _, thread in ipairs(threads) do
    for status, n in pairs(thread:get("counts")) do
      io.write(string.format("status %d: %d\n", status, n))
    end
  end
  io.write(string.format("transport errors: %d\n", summary.errors.connect + summary.errors.read
    + summary.errors.write + summary.errors.timeout))
end
LUA
# wrk's Lua state is per thread: one thread per instance keeps the counts whole.
for i in 1 2 3; do
  port_var=port_s$i
  wrk -t1 -c4 -d"${seconds}s" --timeout 20s -s "$work/soak.lua" "http://127.0.0.1:${!port_var}" \
    >"$work/wrk$i.out" 2>&1 &
  wrk_pids+=($!)
done

rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
start=$(date +%s)
: >"$work/rss"
restarted=no
while :; do
  now=$(( $(date +%s) - start ))
  (( now >= seconds )) && break
  echo "$now $(rss "$pid_s1") $(rss "$pid_s2") $(rss "$pid_s3")" >>"$work/rss"
  if [[ $restarted == no ]] && (( now >= seconds / 2 )); then
    kill "$redis_pid"; wait "$redis_pid" 2>/dev/null || true
    sleep 1
    start_redis
    restarted=yes
    echo "redis restarted at ${now}s"
  fi
  sleep 5
done
wait "${wrk_pids[@]}"
for i in 1 2 3; do echo "== instance $i"; grep -E 'status|transport|Requests/sec' "$work/wrk$i.out"; done
echo "redis fallbacks and errors of instance 1:"
curl -fsS "http://127.0.0.1:$port_s1/metrics" 2>/dev/null | grep -E '^velkor_redis' || echo "  (no admin address set)"
calls=$(stop_fake fa)
echo "provider calls: $calls over ${seconds} s (limit $rate/s)"
echo "RSS (KiB) every 5 s: t s1 s2 s3"
cat "$work/rss"
awk 'NR > 2 { n++; sx += $1; sy += $2; sxx += $1 * $1; sxy += $1 * $2 }
     END { if (n > 1) printf "instance 1 RSS slope after warm-up: %.1f KiB/min\n",
           60 * (n * sxy - sx * sy) / (n * sxx - sx * sx) }' "$work/rss"
