#!/usr/bin/env bash
# Runs the tests of the Windows build (build-windows/, made by scripts/build-windows.sh with
# -DVELKOR_TEST_BUILD=ON) under Wine: CTest runs the cross-built test programs through Wine
# (cmake/wine-run.sh) and the installer tests install and uninstall under Wine. Windows and
# message boxes need a display: a virtual one of its own (Xvfb picks a free number), stopped
# at the end with every Wine server the tests started. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VELKOR_WINDOWS_BUILD_DIR:-build-windows}
[[ -f $build_dir/CTestTestfile.cmake ]] || {
  echo "No tests in $build_dir: run scripts/build-windows.sh -DVELKOR_TEST_BUILD=ON first" >&2
  exit 1
}

display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb=$!
stop() {
  # Every prefix of this build folder: the shared one, the template and the installer cases'.
  local server
  for server in "$build_dir"/wine/*/ "$build_dir"/tests/windows/*/prefix/; do
    [[ -d $server ]] && WINEPREFIX=${server%/} wineserver -k 2>/dev/null || true
  done
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -f "$display_file"
}
trap stop EXIT
for _ in $(seq 100); do
  [[ -s $display_file ]] && break
  sleep 0.1
done
[[ -s $display_file ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$display_file")

# The shared prefix first, outside any test's time limit (wineboot takes about 20 s); listing
# each program's tests runs it under Wine.
started=$SECONDS
cmake/wine-run.sh --prepare "$build_dir/wine/prefix"
cmake/wine-run.sh --prepare "$build_dir/wine/template"
echo "Wine prefixes ready in $((SECONDS - started)) s"
ctest --test-dir "$build_dir" --output-on-failure -j2 "$@"
