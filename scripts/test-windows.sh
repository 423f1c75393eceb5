#!/usr/bin/env bash
# Runs the tests of the Windows build (build-windows/, made by scripts/build-windows.sh with
# -DVELKOR_TEST_BUILD=ON) under Wine: CTest runs the cross-built test programs through Wine
# (cmake/wine-run.sh) and the installer tests install and uninstall under Wine. Windows and
# message boxes need a display: a virtual one of its own (Xvfb, on a free number), stopped
# at the end with every Wine server the tests started. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
# Absolute: it names the Wine prefixes, which Wine wants absolute.
build_dir=$(realpath -m "${VELKOR_WINDOWS_BUILD_DIR:-build-windows}")
[[ -f $build_dir/CTestTestfile.cmake ]] || {
  echo "No tests in $build_dir: run scripts/build-windows.sh -DVELKOR_TEST_BUILD=ON first" >&2
  exit 1
}

# A display number well away from the usual ones (other people's Xvfb run on this machine too),
# the next one when taken.
xvfb=""
stop() {
  # Every prefix of this build folder: the shared one, the template and the installer cases'.
  local server
  for server in "$build_dir"/wine/*/ "$build_dir"/tests/windows/*/prefix/; do
    [[ -d $server ]] && WINEPREFIX=${server%/} wineserver -k 2>/dev/null || true
  done
  if [[ -n $xvfb ]]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
}
trap stop EXIT
display=$((400 + RANDOM % 400))
for _ in $(seq 20); do
  display=$((display + 1))
  [[ -e /tmp/.X$display-lock || -e /tmp/.X11-unix/X$display ]] && continue
  Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null &
  xvfb=$!
  for _ in $(seq 50); do
    [[ -e /tmp/.X11-unix/X$display ]] && break
    sleep 0.1
  done
  kill -0 "$xvfb" 2>/dev/null && [[ -e /tmp/.X11-unix/X$display ]] && break
  xvfb=""
done
[[ -n $xvfb ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$display

# The shared prefix first, outside any test's time limit (wineboot takes about 20 s); listing
# each program's tests runs it under Wine.
started=$SECONDS
cmake/wine-run.sh --prepare "$build_dir/wine/prefix"
cmake/wine-run.sh --prepare "$build_dir/wine/template"
echo "Wine prefixes ready in $((SECONDS - started)) s"
ctest --test-dir "$build_dir" --output-on-failure -j2 "$@"
