#!/usr/bin/env bash
# Builds the page (into dist/) and then the host, which packs dist/ into the executable.
# Extra arguments go to CMake's configure step, e.g. -DVELKOR_SANITIZE=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VELKOR_BUILD_DIR:-build}

npm run --silent build
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${VELKOR_BUILD_TYPE:-RelWithDebInfo}" "$@"
cmake --build "$build_dir"
