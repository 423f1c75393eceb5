#!/usr/bin/env bash
# Benchmarks of velkor-backend with shared state in Redis; prints figures, asserts no speed.
#   1. cached answers through Redis vs in process: wrk, 64 connections, 10 s, one instance;
#   2. the same through nginx on loopback: two instances sharing Redis vs one.
# Every request must be answered 200: a refusal or a failure stops the script.
# Usage: bench/backend/redis.sh [build dir, default build-test]  (needs wrk, nginx, redis-server)
#        VELKOR_BENCH_SHORT=1: about a second per step, to show that each one still runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-test}
seconds=${VELKOR_BENCH_SECONDS:-10}
[[ -n ${VELKOR_BENCH_SHORT:-} ]] && seconds=1
cmake --build "$build" -j2 --target velkor-backend bench_fake_provider >/dev/null
# shellcheck source=bench/backend/lib.sh
source bench/backend/lib.sh

redis_port=$(free_port)
redis-server --port "$redis_port" --bind 127.0.0.1 --save '' --appendonly no >"$work/redis.log" &
pids+=($!)
for _ in $(seq 100); do
  grep -q 'Ready to accept connections' "$work/redis.log" && break
  sleep 0.05
done
grep -q 'Ready to accept connections' "$work/redis.log" || fail "redis-server did not start: $(cat "$work/redis.log")"
redis_url=redis://127.0.0.1:$redis_port

# Behind nginx the instances count the clients nginx names, not nginx itself.
start_fake fa fortnite-api 0 0
start_backend local fa fortnite-api
start_backend shared1 fa fortnite-api VELKOR_REDIS_URL="$redis_url" VELKOR_BACKEND_TRUSTED_PROXIES=127.0.0.1
start_backend shared2 fa fortnite-api VELKOR_REDIS_URL="$redis_url" VELKOR_BACKEND_TRUSTED_PROXIES=127.0.0.1

path=/v1/stats/Corbeau%20Rouge
for port in "$port_local" "$port_shared1" "$port_shared2"; do
  curl -fsS -o /dev/null "http://127.0.0.1:$port$path" || fail "no answer from the instance on port $port"
done

measure() { # NAME LABEL URL → "LABEL: N req/s, p99 X, M requests"
  wrk_run "$1" "$3" "$seconds"
  printf '%-28s %s\n' "$2" "$(wrk_figures "$1")"
}

echo "== cached answers, one instance, wrk 64 connections, ${seconds} s, load $(cut -d' ' -f1-3 /proc/loadavg)"
measure local "in process" "http://127.0.0.1:$port_local$path"
measure shared "through Redis" "http://127.0.0.1:$port_shared1$path"
echo "through Redis / in process: $(ratio "$(wrk_rate shared)" "$(wrk_rate local)")"

nginx_conf() { # PORT SERVERS...
  local port=$1
  shift
  {
    echo "worker_processes 1; pid $work/nginx-$port.pid; error_log $work/nginx-$port.err;"
    echo "events { worker_connections 1024; }"
    echo "http { access_log off; upstream b { keepalive 64;"
    for server in "$@"; do echo "server 127.0.0.1:$server;"; done
    echo "} server { listen 127.0.0.1:$port; location / { proxy_pass http://b;"
    echo "proxy_http_version 1.1; proxy_set_header Connection \"\";"
    echo "proxy_set_header X-Forwarded-For \$remote_addr; } } }"
  } >"$work/nginx-$port.conf"
  nginx -e "$work/nginx-$port.err" -c "$work/nginx-$port.conf" -p "$work" -g 'daemon off;' &
  pids+=($!)
  for _ in $(seq 100); do
    curl -fsS -o /dev/null "http://127.0.0.1:$port$path" 2>/dev/null && return
    sleep 0.05
  done
  fail "nginx on port $port does not answer (see $work/nginx-$port.err)"
}

one=$(free_port)
nginx_conf "$one" "$port_shared1"
two=$(free_port)
nginx_conf "$two" "$port_shared1" "$port_shared2"
echo "== cached answers through nginx (one worker), Redis shared"
measure one "nginx -> one instance" "http://127.0.0.1:$one$path"
measure two "nginx -> two instances" "http://127.0.0.1:$two$path"
calls=$(stop_fake fa)
echo "provider calls: $calls"
expect_calls "$calls" stats 2  # the in-process instance, and the first shared one
