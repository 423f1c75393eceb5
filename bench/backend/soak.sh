#!/usr/bin/env bash
# Soak of three velkor-backend instances sharing Redis: a steady load over 1,000 names (or
# VELKOR_SOAK_NAMES) for VELKOR_SOAK_SECONDS (600 by default), Redis restarted once in the
# middle. Prints failed requests (5xx and transport errors), 429s, the provider's calls in its
# busiest second and minute (its limits: 3 a second, 180 a minute) and each instance's RSS over
# time (with its slope). Asserts no speed.
# Usage: bench/backend/soak.sh [build dir, default build-test]  (needs wrk, redis-server)
#        VELKOR_BENCH_SHORT=1: a few seconds, to show that it still runs; every instance must
#        have answered 200s, and the provider must have been called.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-test}
seconds=${VELKOR_SOAK_SECONDS:-600}
# Fewer names fill the answer caches sooner, so that what RSS does afterwards is the service's own.
names=${VELKOR_SOAK_NAMES:-1000}
rate=3
sample_every=5
if [[ -n ${VELKOR_BENCH_SHORT:-} ]]; then
  seconds=4 names=50 sample_every=1
fi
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
admin_port=$(free_port)
for i in 1 2 3; do
  admin=()
  [[ $i == 1 ]] && admin=(VELKOR_BACKEND_ADMIN_LISTEN="127.0.0.1:$admin_port")
  start_backend "s$i" fa fortnite-api VELKOR_REDIS_URL="redis://127.0.0.1:$redis_port" \
    VELKOR_BACKEND_FORTNITE_API_RATE=$rate VELKOR_BACKEND_INSTANCES=3 "${admin[@]}"
done

# Each connection waits 20 ms between requests, and a request waiting for a provider slot
# holds its connection: 3 x 4 connections, about 130 requests/s here.
sed "s/@NAMES@/$names/" >"$work/soak.lua" <<'LUA'
local threads = {}
setup = function(thread) table.insert(threads, thread) end
init = function() counts = {} end
request = function()
  return wrk.format("GET", "/v1/stats/Joueur%20" .. math.random(1, @NAMES@))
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
    restarted_at=$(date +%s.%N)
    echo "redis restarted at ${now}s"
  fi
  sleep "$sample_every"
done
wait "${wrk_pids[@]}"
for i in 1 2 3; do echo "== instance $i"; grep -E 'status|transport|Requests/sec' "$work/wrk$i.out"; done
echo "redis fallbacks and errors of instance 1:"
curl -fsS "http://127.0.0.1:$admin_port/metrics" | grep -E '^velkor_(redis|limiter)'
calls=$(stop_fake fa)
wait "$fake_pid_fa" 2>/dev/null || true
echo "provider calls: $calls over ${seconds} s (limit $rate/s, 180/min)"
# The provider counts over any second and any minute: the busiest of each, from its arrivals.
sort -n "$work/fa/arrivals.txt" | awk -v restart="${restarted_at:-0}" '
  { t[NR] = $1 }
  END {
    for (i = 1; i <= NR; i++) {
      while (t[i] - t[s] >= 1) s++
      while (t[i] - t[m] >= 60) m++
      if (i - s + 1 > second) { second = i - s + 1; second_at = t[i] }
      if (i - m + 1 > minute) minute = i - m + 1
      if (t[i] >= restart - 10 && t[i] < restart + 10) near++
    }
    printf "busiest second: %d calls (%.1f s from the Redis restart); busiest minute: %d calls\n",
      second, second_at - restart, minute
    printf "calls within 10 s either side of the restart: %d\n", near
  }' s=1 m=1
echo "RSS (KiB) every $sample_every s: t s1 s2 s3"
cat "$work/rss"
awk 'NR > 2 { n++; sx += $1; sy += $2; sxx += $1 * $1; sxy += $1 * $2 }
     END { if (n > 1) printf "instance 1 RSS slope after warm-up: %.1f KiB/min\n",
           60 * (n * sxy - sx * sy) / (n * sxx - sx * sx) }' "$work/rss"
for i in 1 2 3; do
  grep -qE '^status 200: [1-9]' "$work/wrk$i.out" || fail "instance $i answered no 200 (see above)"
done
[[ $(json "$calls" stats) -gt 0 ]] || fail "the provider was never called"
