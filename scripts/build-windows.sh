#!/usr/bin/env bash
# Cross-builds Velkor for 64-bit Windows on this Linux machine, into build-windows/ (a release
# build): velkor.exe, and the installer artifacts/windows/velkor-setup-<version>.exe once
# velkor.exe is built. Extra arguments go to CMake's configure step; scripts/test.sh adds
# -DVELKOR_TEST_BUILD=ON for the test programs, which CTest runs under Wine.
#
# The libraries come from scripts/windows-deps.sh (built once per machine, then cached), the
# WebView2 SDK from scripts/windows-webview2-sdk.sh (NuGet); the
# page is built into dist/ unless VELKOR_PAGE_BUILT=1 says that dist/ is fresh already.
#
# Signing: with VELKOR_SIGN_PKCS12 set (and VELKOR_SIGN_PASSWORD_FILE, VELKOR_SIGN_TIMESTAMP_URL
# as scripts/sign-windows.sh describes them), the installer holds a signed velkor.exe and is
# signed itself, as is its uninstaller.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VELKOR_WINDOWS_BUILD_DIR:-build-windows}

deps=$(scripts/windows-deps.sh)
# The WebView2 SDK from NuGet, checked (nothing is asked of NuGet once it is here).
scripts/windows-webview2-sdk.sh >/dev/null
if [[ ${VELKOR_PAGE_BUILT:-0} != 1 ]]; then
  npm run --silent build
fi
# Test hooks are off unless asked for after: what this folder holds may be released. A release
# is optimised at -O2, as the Linux build is: at -O3 GCC 12 misreads std::string concatenations
# (-Wrestrict warnings about impossible sizes).
cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DVELKOR_WINDOWS_DEPS="$deps" \
  -DVELKOR_PLATFORM=win32 \
  -DCMAKE_BUILD_TYPE="${VELKOR_BUILD_TYPE:-Release}" \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DVELKOR_TEST_HOOKS=OFF \
  -DVELKOR_SIGN="$([[ -n ${VELKOR_SIGN_PKCS12:-} ]] && echo ON || echo OFF)" \
  "$@"
cmake --build "$build_dir" -j "${VELKOR_JOBS:-2}"
