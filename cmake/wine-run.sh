#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine: CMake's cross-compiling emulator for CTest.
#
#   wine-run.sh <program.exe> [arguments...]
#   wine-run.sh --prepare <prefix>      only makes the Wine prefix (for scripts that copy it)
#
# Each build folder gets its own Wine prefix (<build>/wine/prefix, the build folder being the
# nearest parent of the program that holds a CMakeCache.txt) unless WINEPREFIX is set already:
# tests of two builds, or of two engineers, never share one. A prefix is made once, under a
# lock, since the first `wineboot` takes about 20 seconds and two tests may start together.
set -euo pipefail

export WINEDEBUG=${WINEDEBUG:--all}
# No Wine dialog offers to install Mono or Gecko: nothing here needs them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

prepare_prefix() {
  [[ -f $WINEPREFIX/.velkor-ready ]] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [[ ! -f $WINEPREFIX/.velkor-ready ]]; then
      rm -rf "$WINEPREFIX"
      wine wineboot -i >/dev/null 2>&1 || true
      # Until the prefix's wineserver has written the registry and ended.
      wineserver -w
      [[ -f $WINEPREFIX/system.reg ]] || { echo "wine-run.sh: wineboot made no prefix in $WINEPREFIX" >&2; exit 1; }
      touch "$WINEPREFIX/.velkor-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
}

if [[ ${1:-} == --prepare ]]; then
  WINEPREFIX=$(realpath -m "$2")
  export WINEPREFIX
  prepare_prefix
  exit 0
fi

program=$1
shift
if [[ -z ${WINEPREFIX:-} ]]; then
  build_dir=$(cd "$(dirname "$program")" && pwd)
  while [[ $build_dir != / && ! -f $build_dir/CMakeCache.txt ]]; do
    build_dir=$(dirname "$build_dir")
  done
  if [[ $build_dir == / ]]; then
    echo "wine-run.sh: $program is in no CMake build folder; set WINEPREFIX" >&2
    exit 2
  fi
  export WINEPREFIX=$build_dir/wine/prefix
fi
prepare_prefix
# Windows' C runtime ends lines with CR LF; CTest and gtest_discover_tests read LF lines.
set +e
wine "$program" "$@" | tr -d '\r'
exit "${PIPESTATUS[0]}"
