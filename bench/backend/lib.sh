# Helpers of the backend benchmarks: temporary directory, fake provider, service instances.
# Sourced after `build` is set.
tools=$build/bench/backend
backend=$build/src/backend/velkor-backend
launch=()  # a command the service is started under, e.g. (prlimit --nofile=1024:1024)
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})"
}

wait_line() { # file → its first line, once there
  for _ in $(seq 200); do
    [[ -s $1 ]] && head -n1 "$1" | grep -q . && { head -n1 "$1"; return; }
    sleep 0.05
  done
  echo "nothing in $1" >&2
  exit 1
}

json() { node -e "console.log(JSON.parse(process.argv[1])[process.argv[2]])" "$1" "$2"; }

# start_fake NAME PROVIDER DELAY_MS WIDE: the fake serves until stopped, counting its calls.
start_fake() {
  local dir=$work/$1
  mkdir -p "$dir"
  "$tools/bench_fake_provider" --provider "$2" --dir "$dir" --delay-ms "$3" --wide-ranked "$4" \
    >"$dir/out" &
  pids+=($!)
  eval "fake_pid_$1=$!"
  wait_line "$dir/out" >/dev/null
}

stop_fake() { # → the fake's call counts
  sleep 0.2
  cat "$work/$1/calls.json"
  local pid_var=fake_pid_$1
  kill "${!pid_var}"
}

# start_backend NAME FAKE PROVIDER [VAR=VALUE...] → sets port_NAME and pid_NAME
start_backend() {
  local name=$1 fake=$2 provider=$3
  shift 3
  local line url ca credentials
  line=$(head -n1 "$work/$fake/out")
  url=$(json "$line" url)
  ca=$(json "$line" ca)
  credentials=$(json "$line" credentials)
  local provider_env=(VELKOR_BACKEND_TEST_EPIC_URL="$url" VELKOR_BACKEND_EPIC_CREDENTIALS_FILE="$credentials")
  if [[ $provider == fortnite-api ]]; then
    provider_env=(VELKOR_BACKEND_TEST_FORTNITE_API_URL="$url" VELKOR_BACKEND_FORTNITE_API_KEY_FILE="$credentials")
  fi
  env XDG_CONFIG_HOME="$work/no-config" VELKOR_BACKEND_LISTEN=127.0.0.1:0 \
    VELKOR_BACKEND_TEST_CA_FILE="$ca" "${provider_env[@]}" \
    VELKOR_BACKEND_CLIENT_RATE_PER_MINUTE=1000000000 VELKOR_BACKEND_CLIENT_BURST=1000000000 \
    VELKOR_BACKEND_EPIC_RATE=100000 VELKOR_BACKEND_FORTNITE_API_RATE=100000 "$@" \
    "${launch[@]}" "$backend" > >(head -n1 >"$work/$name.first"; cat >/dev/null) 2>"$work/$name.err" &
  local pid=$!
  pids+=($pid)
  eval "pid_$name=$pid"
  eval "port_$name=$(json "$(wait_line "$work/$name.first")" port)"
}

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# wrk_run NAME URL SECONDS: wrk -t2 -c64 against URL, its output kept for wrk_rate and
# wrk_figures. Refused or failed requests would measure something else: they fail the run.
wrk_run() {
  local out=$work/wrk-$1.out total
  wrk -t2 -c64 -d"$3s" --latency "$2" >"$out" 2>&1 || fail "wrk against $1 failed: $(cat "$out")"
  grep -q '^Requests/sec' "$out" || fail "wrk against $1 gave no figures: $(cat "$out")"
  if grep -E 'Non-2xx|Socket errors' "$out" >&2; then
    fail "wrk against $1: some requests were refused or failed"
  fi
  total=$(awk '/requests in/ {print $1}' "$out")
  ((total > 0)) || fail "wrk against $1 made no request"
}
wrk_rate() { awk '/^Requests\/sec/ {print $2}' "$work/wrk-$1.out"; }
wrk_figures() {
  local out=$work/wrk-$1.out
  echo "$(wrk_rate "$1") req/s, p99 $(awk '$1 == "99%" {print $2}' "$out")," \
    "$(awk '/requests in/ {print $1}' "$out") requests"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx\n", a / b }'; }

expect_count() { # FILE KEY VALUE: the load tool's JSON line in FILE says KEY is VALUE
  local got
  got=$(json "$(cat "$1")" "$2")
  [[ $got == "$3" ]] || fail "expected $2 = $3, got $got in $(cat "$1")"
}

expect_calls() { # CALLS KIND COUNT: the fake provider's counts say it answered COUNT of KIND
  local got
  got=$(json "$1" "$2")
  [[ $got == "$3" ]] || fail "the provider answered $got $2 calls, expected $3"
}
