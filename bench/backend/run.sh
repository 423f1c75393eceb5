#!/usr/bin/env bash
# Benchmarks of velkor-backend on loopback; prints figures, asserts no speed.
#   1. cached 4 KB answers: wrk, 64 connections, 10 s, against the service and against nginx
#      serving the same bytes as a static file, in the same run;
#   2. 1,000 concurrent requests for one uncached name, the provider answering after 200 ms;
#   3. the miss path: the service's latency minus the provider's own;
#   4. RSS with the answer cache filled to its default bound (64 MiB).
# Every step must run whole: a refusal, a failed request or a missing figure stops the script.
# Usage: bench/backend/run.sh [build dir, default build-test]  (needs wrk, nginx; a test build)
#        VELKOR_BENCH_SHORT=1: about a second per step, to show that each one still runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-test}
cmake --build "$build" -j2 --target velkor-backend bench_fake_provider bench_backend_load >/dev/null
# shellcheck source=bench/backend/lib.sh
source bench/backend/lib.sh

seconds=10 burst=1000 misses=300 fill=${FILL_COUNT:-17000}
if [[ -n ${VELKOR_BENCH_SHORT:-} ]]; then
  seconds=1 misses=20 fill=300
fi

echo "== 1. cached answers: velkor-backend vs nginx (wrk -t2 -c64 -d${seconds}s), load $(cut -d' ' -f1-3 /proc/loadavg)"
start_fake cached epic 0 9
start_backend cached cached epic
path=/v1/stats/Corbeau
curl -sf "http://127.0.0.1:$port_cached$path" -o "$work/body.json"
mkdir -p "$work/www/v1/stats"
cp "$work/body.json" "$work/www$path"
chmod 755 "$work" && chmod -R a+rX "$work/www"  # nginx's workers run as another user
nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log $work/nginx-access.log;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location / { default_type application/json; }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
pids+=($!)
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$nginx_port$path" -o /dev/null && break
  sleep 0.05
done
cmp -s <(curl -sf "http://127.0.0.1:$nginx_port$path") "$work/body.json" || fail "nginx does not serve the body (see $work/nginx-error.log)"
echo "body: $(stat -c %s "$work/body.json") bytes (nginx and the service, one worker thread each)"
wrk_run service "http://127.0.0.1:$port_cached$path" "$seconds"
wrk_run nginx "http://127.0.0.1:$nginx_port$path" "$seconds"
echo "velkor-backend: $(wrk_figures service)"
echo "nginx:          $(wrk_figures nginx)"
echo "velkor-backend / nginx: $(ratio "$(wrk_rate service)" "$(wrk_rate nginx)")"
echo "velkor-backend RSS after the run: $(awk '/VmRSS/ {print $2, $3}' /proc/"$pid_cached"/status)"
kill "$pid_cached"
calls=$(stop_fake cached)
echo "provider calls: $calls"
expect_calls "$calls" stats 1

echo "== 2. $burst concurrent requests for one uncached name, provider answering after 200 ms"
start_fake burst fortnite-api 200 0
# The connections all come from 127.0.0.1: the per-address cap is lifted for them.
start_backend burst burst fortnite-api VELKOR_BACKEND_MAX_CONNECTIONS_PER_ADDRESS=$((burst + 100))
"$tools/bench_backend_load" burst --port "$port_burst" --path "/v1/stats/Retard%20burst" \
  --count "$burst" >"$work/burst.json" || fail "step 2: not every request was answered 200: $(cat "$work/burst.json")"
cat "$work/burst.json"
echo "slowest answer beyond the provider's own 200 ms: $(node -e 'const r=JSON.parse(require("fs").readFileSync(process.argv[1]));console.log((r.maxMs-200).toFixed(1)+" ms")' "$work/burst.json")"
expect_count "$work/burst.json" ok "$burst"
kill "$pid_burst"
calls=$(stop_fake burst)
echo "provider calls: $calls"
expect_calls "$calls" stats 1

echo "== 3. miss path (fortnite-api fake, fresh TLS connection per call on both sides)"
start_fake miss fortnite-api 0 0
start_backend miss miss fortnite-api
provider_url=$(json "$(head -n1 "$work/miss/out")" url)
provider_ca=$(json "$(head -n1 "$work/miss/out")" ca)
"$tools/bench_backend_load" misses --port "$port_miss" --count "$misses" --provider "$provider_url" \
  --ca "$provider_ca" >"$work/misses.json" || fail "step 3: a miss failed"
cat "$work/misses.json"
expect_count "$work/misses.json" count "$misses"
kill "$pid_miss"
calls=$(stop_fake miss)
expect_calls "$calls" stats "$((2 * misses))"

echo "== 4. RSS with the cache full at its default bound (64 MiB)"
start_fake fill epic 0 9
start_backend fill fill epic
echo "RSS at start: $(awk '/VmRSS/ {print $2, $3}' /proc/"$pid_fill"/status)"
"$tools/bench_backend_load" fill --port "$port_fill" --count "$fill" --concurrency 8 \
  >"$work/fill.json" || fail "step 4: a request failed: $(cat "$work/fill.json")"
cat "$work/fill.json"
expect_count "$work/fill.json" failed 0
echo "RSS with the cache full: $(awk '/VmRSS/ {print $2, $3}' /proc/"$pid_fill"/status), peak $(awk '/VmHWM/ {print $2, $3}' /proc/"$pid_fill"/status)"
kill "$pid_fill"
calls=$(stop_fake fill)
echo "provider calls: $calls"
expect_calls "$calls" stats "$fill"
