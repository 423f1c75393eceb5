#!/usr/bin/env bash
# Benchmarks of velkor-backend on loopback; prints figures, asserts nothing.
#   1. cached 4 KB answers: wrk, 64 connections, 10 s, against the service and against nginx
#      serving the same bytes as a static file, in the same run;
#   2. 1,000 concurrent requests for one uncached name, the provider answering after 200 ms;
#   3. the miss path: the service's latency minus the provider's own;
#   4. RSS with the answer cache filled to its default bound (64 MiB).
# Usage: bench/backend/run.sh [build dir, default build-test]  (needs wrk, nginx; a test build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-test}
cmake --build "$build" -j2 --target velkor-backend bench_fake_provider bench_backend_load >/dev/null
# shellcheck source=bench/backend/lib.sh
source bench/backend/lib.sh

wrk_figures() { # url → "requests/s p99"
  local out
  out=$(wrk -t2 -c64 -d10s --latency "$1")
  local rps p99
  rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  local errors
  errors=$(awk '/Non-2xx|Socket errors/' <<<"$out")
  echo "$rps req/s, p99 $p99${errors:+ ($errors)}"
}

echo "== 1. cached answers: velkor-backend vs nginx (wrk -t2 -c64 -d10s)"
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
cmp -s <(curl -sf "http://127.0.0.1:$nginx_port$path") "$work/body.json" || {
  echo "nginx does not serve the body (see $work/nginx-error.log)" >&2
  exit 1
}
echo "body: $(stat -c %s "$work/body.json") bytes (nginx and the service, one worker thread each)"
echo "velkor-backend: $(wrk_figures "http://127.0.0.1:$port_cached$path")"
echo "nginx:          $(wrk_figures "http://127.0.0.1:$nginx_port$path")"
echo "velkor-backend RSS after the run: $(awk '/VmRSS/ {print $2, $3}' /proc/"$pid_cached"/status)"
kill "$pid_cached"
echo "provider calls: $(stop_fake cached)"

echo "== 2. 1,000 concurrent requests for one uncached name, provider answering after 200 ms"
start_fake burst fortnite-api 200 0
start_backend burst burst fortnite-api
"$tools/bench_backend_load" burst --port "$port_burst" --path "/v1/stats/Retard%20burst" --count 1000
kill "$pid_burst"
echo "provider calls: $(stop_fake burst)"

echo "== 3. miss path (fortnite-api fake, fresh TLS connection per call on both sides)"
start_fake miss fortnite-api 0 0
start_backend miss miss fortnite-api
provider_url=$(json "$(head -n1 "$work/miss/out")" url)
provider_ca=$(json "$(head -n1 "$work/miss/out")" ca)
"$tools/bench_backend_load" misses --port "$port_miss" --count 300 --provider "$provider_url" --ca "$provider_ca"
kill "$pid_miss"
stop_fake miss >/dev/null

echo "== 4. RSS with the cache full at its default bound (64 MiB)"
start_fake fill epic 0 9
start_backend fill fill epic
echo "RSS at start: $(awk '/VmRSS/ {print $2, $3}' /proc/"$pid_fill"/status)"
"$tools/bench_backend_load" fill --port "$port_fill" --count "${FILL_COUNT:-17000}" --concurrency 8
echo "RSS with the cache full: $(awk '/VmRSS/ {print $2, $3}' /proc/"$pid_fill"/status), peak $(awk '/VmHWM/ {print $2, $3}' /proc/"$pid_fill"/status)"
kill "$pid_fill"
echo "provider calls: $(stop_fake fill)"
