#!/usr/bin/env bash
# Sets up, builds and runs every test: the host's tests (CTest, the window ones under Xvfb),
# the page's unit tests (Vitest) and the page in a real browser (Playwright on Debian's Chromium),
# the Windows build's tests under Wine (cross-built host tests, resources, the installer), and
# the style checks: clang-format and clang-tidy over the C++, ESLint and Prettier.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1
VELKOR_BUILD_DIR=build-test scripts/build.sh -DVELKOR_TEST_BUILD=ON || exit 1

failed=()
ctest --test-dir build-test --output-on-failure -j2 || failed+=(host)
npm run --silent lint || failed+=(lint)
npm run --silent test || failed+=(page)
npm run --silent test:browser || failed+=(browser)
# One short run of the start-up benchmark, so that it cannot rot: it checks that every program
# reported what is measured, never how fast.
python3 bench/shell/startup_bench.py --build build-test --short || failed+=(startup-bench)
# dist/ was just built by scripts/build.sh.
if VELKOR_PAGE_BUILT=1 scripts/build-windows.sh -DVELKOR_TEST_BUILD=ON; then
  scripts/test-windows.sh || failed+=(windows)
  # The Windows build's compile commands let clang-tidy see the Windows-only sources too.
  scripts/check-cxx.sh build-test build-windows || failed+=(cxx-style)
else
  failed+=(windows)
  scripts/check-cxx.sh build-test || failed+=(cxx-style)
fi
bench/backend/short.sh build-test || failed+=(backend-bench)

if ((${#failed[@]})); then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "All suites passed."
