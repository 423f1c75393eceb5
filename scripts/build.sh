#!/usr/bin/env bash
# Builds the page (into dist/) and then the host, which packs dist/ into the executable.
# Extra arguments go to CMake's configure step, e.g. -DVELKOR_SANITIZE=ON.
#
# A development build (-DVELKOR_DEV_BUILD=ON: the page from localhost:1420, developer tools on)
# goes to build-dev/ unless VELKOR_BUILD_DIR says otherwise, and every other build is configured
# with the option off, so build/ (what run.sh and release.sh use) never keeps it.
set -euo pipefail
cd "$(dirname "$0")/.."

development=OFF
for argument in "$@"; do
  case ${argument^^} in
    -DVELKOR_DEV_BUILD=ON | -DVELKOR_DEV_BUILD=TRUE | -DVELKOR_DEV_BUILD=1 | -DVELKOR_DEV_BUILD:BOOL=ON)
      development=ON ;;
  esac
done
if [[ $development == ON ]]; then
  build_dir=${VELKOR_BUILD_DIR:-build-dev}
else
  build_dir=${VELKOR_BUILD_DIR:-build}
fi

npm run --silent build
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${VELKOR_BUILD_TYPE:-RelWithDebInfo}" \
  -DVELKOR_DEV_BUILD="$development" "$@"
cmake --build "$build_dir"
