#!/usr/bin/env bash
# Builds the packages (scripts/package.sh into the given build folder), then installs, runs and
# purges them on this machine (deb.test.mjs). Exits 77, CTest's "skipped", with the reason, when
# not asked to run or when it cannot.
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:?the package build folder}

skip() {
  echo "skipped: $*"
  exit 77
}

if [[ ${VELKOR_PACKAGE_TESTS:-} != 1 && ${CI:-} != true ]]; then
  skip "installing packages changes the machine: set VELKOR_PACKAGE_TESTS=1 (CI=true does)"
fi
[[ $(id -u) -eq 0 ]] || skip "apt-get needs root"
for package in velkor velkor-backend; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
    echo "$package is already installed here: this test would remove it" >&2
    exit 1
  fi
done

out_dir=$(mktemp -d)
trap 'rm -rf -- "$out_dir"' EXIT
# The folder holds only .deb files, owned by root: apt-get's sandbox user must read them.
chmod 0755 "$out_dir"
scripts/package.sh --build-dir "$build_dir" --out "$out_dir"
VELKOR_DEB_DIR=$out_dir node --test --test-timeout=300000 tests/packaging/deb.test.mjs
