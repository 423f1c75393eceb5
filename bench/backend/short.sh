#!/usr/bin/env bash
# Every backend benchmark once in its short mode (about a second per step), as scripts/test.sh
# runs them: a benchmark that no longer runs whole, or counts what it should not, fails here.
# Speed is never judged. Usage: bench/backend/short.sh [build dir, default build-test]
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-test}
failed=()
for script in run.sh redis.sh hardening.sh soak.sh; do
  echo "== bench/backend/$script, short"
  VELKOR_BENCH_SHORT=1 "bench/backend/$script" "$build" || failed+=("$script")
done
echo "== bench/backend/fuzz_requests.py, short"
python3 bench/backend/fuzz_requests.py --binary "$build/src/backend/velkor-backend" --rounds 300 ||
  failed+=(fuzz_requests.py)
if ((${#failed[@]})); then
  echo "backend benchmarks that did not run whole: ${failed[*]}"
  exit 1
fi
