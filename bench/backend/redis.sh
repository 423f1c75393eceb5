#!/usr/bin/env bash
# Benchmarks of velkor-backend with shared state in Redis; prints figures, asserts nothing.
#   1. cached answers through Redis vs in process: wrk, 64 connections, 10 s, one instance;
#   2. the same through nginx on loopback: two instances sharing Redis vs one.
# Usage: bench/backend/redis.sh [build dir, default build-test]  (needs wrk, nginx, redis-server)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-test}
seconds=${VELKOR_BENCH_SECONDS:-10}
cmake --build "$build" -j2 --target velkor-backend bench_fake_provider >/dev/null
source bench/backend/lib.sh

redis_port=$(free_port)
redis-server --port "$redis_port" --bind 127.0.0.1 --save '' --appendonly no >"$work/redis.log" &
pids+=($!)
sleep 0.5
redis_url=redis://127.0.0.1:$redis_port

start_fake fa fortnite-api 0 0
start_backend local fa fortnite-api
start_backend shared1 fa fortnite-api VELKOR_REDIS_URL="$redis_url"
start_backend shared2 fa fortnite-api VELKOR_REDIS_URL="$redis_url"

path=/v1/stats/Corbeau%20Rouge
for port in "$port_local" "$port_shared1" "$port_shared2"; do
  curl -fsS -o /dev/null "http://127.0.0.1:$port$path"
done

measure() { # LABEL URL → "LABEL: N req/s, p99 X"
  local out
  out=$(wrk -t2 -c64 -d"${seconds}s" --latency "$2")
  printf '%-40s %10s req/s  p99 %s\n' "$1" \
    "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" "$(awk '$1 == "99%" {print $2}' <<<"$out")"
  if grep -q 'Non-2xx' <<<"$out"; then grep 'Non-2xx' <<<"$out"; fi
}

echo "== cached answers, one instance, wrk 64 connections, ${seconds} s"
measure "in process" "http://127.0.0.1:$port_local$path"
measure "through Redis" "http://127.0.0.1:$port_shared1$path"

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
  sleep 0.3
}

one=$(free_port)
nginx_conf "$one" "$port_shared1"
two=$(free_port)
nginx_conf "$two" "$port_shared1" "$port_shared2"
echo "== cached answers through nginx (one worker), Redis shared"
measure "nginx -> one instance" "http://127.0.0.1:$one$path"
measure "nginx -> two instances" "http://127.0.0.1:$two$path"
echo "provider calls: $(stop_fake fa)"
