#!/usr/bin/env bash
# Builds Velkor's Debian packages: `velkor` and, when its program is part of the build,
# `velkor-backend`, from a release build with self-update off (the package manager updates a
# packaged install), then checks them with lintian.
#
#   scripts/package.sh [--build-dir DIR] [--out DIR] [-- extra CMake configure arguments]
#
# Writes to --out (default artifacts/packages): the .deb files, lintian.txt, and screenshots/ with
# the AppStream screenshots to publish at VELKOR_SCREENSHOT_URL when the browser tests
# (`npm run test:browser`) have made them. Fails when lintian reports an error.
set -euo pipefail
repo=$(realpath -- "$(dirname "$0")/..")

fail() {
  echo "package: $*" >&2
  exit 1
}

build_dir=$repo/build-package
out_dir=$repo/artifacts/packages
while (($#)); do
  case $1 in
    --build-dir) build_dir=$(realpath -m -- "${2:?}"); shift 2 ;;
    --out) out_dir=$(realpath -m -- "${2:?}"); shift 2 ;;
    --) shift; break ;;
    *) fail "unknown argument: $1" ;;
  esac
done

for tool in cpack dpkg-shlibdeps dpkg-buildflags lintian identify; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/setup.sh"
done

# The release date in the AppStream data and the changelog is the last commit's, not today's.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

# Debian's optimisation and hardening flags alone (build type None, as Debian's own packages
# are built), read by CMake when the build folder is first configured.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags="$(dpkg-buildflags --get CPPFLAGS) -DNDEBUG"
CFLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS

VELKOR_BUILD_DIR=$build_dir VELKOR_BUILD_TYPE=None "$repo/scripts/build.sh" \
  -DVELKOR_SELF_UPDATE=OFF -DVELKOR_TEST_BUILD=OFF -DVELKOR_TEST_HOOKS=OFF -DVELKOR_DEV_BUILD=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DVELKOR_SYSTEMD_UNIT_DIR=/lib/systemd/system "$@"

staging=$(mktemp -d)
trap 'rm -rf -- "$staging"' EXIT
cpack --config "$build_dir/CPackConfig.cmake" -B "$staging" >"$staging/cpack.log" 2>&1 ||
  { cat "$staging/cpack.log" >&2; fail "cpack failed"; }

mkdir -p -- "$out_dir"
rm -f -- "$out_dir"/*.deb
mv -- "$staging"/*.deb "$out_dir"/
debs=("$out_dir"/*.deb)

# The screenshots the AppStream data names, as the browser tests wrote them, at the size it says.
metainfo=$build_dir/packaging/com.velkor.app.metainfo.xml
screenshots=$repo/artifacts/screenshots
mkdir -p -- "$out_dir/screenshots"
missing=()
while read -r width height name; do
  if [[ ! -f $screenshots/$name ]]; then
    missing+=("$name")
    continue
  fi
  size=$(identify -format '%wx%h' "$screenshots/$name")
  [[ $size == "${width}x$height" ]] ||
    fail "the screenshot $name is $size, the AppStream data says ${width}x$height"
  cp -- "$screenshots/$name" "$out_dir/screenshots/$name"
done < <(sed -n 's|.*<image[^>]* width="\([0-9]*\)" height="\([0-9]*\)">.*/\([^/<]*\)</image>.*|\1 \2 \3|p' \
  "$metainfo")
if ((${#missing[@]})); then
  echo "package: run 'npm run test:browser' to make the screenshots ${missing[*]}" >&2
fi

# Errors fail the build; warnings are listed and each kept one is explained in the README.
lintian_status=0
lintian --tag-display-limit 0 --fail-on error "${debs[@]}" >"$out_dir/lintian.txt" 2>&1 ||
  lintian_status=$?

echo "package: Velkor $(dpkg-deb -f "${debs[0]}" Version)"
for deb in "${debs[@]}"; do
  printf '  %-44s %6s KiB, installed %6s KiB\n' "$(basename -- "$deb")" \
    "$(($(stat -c %s -- "$deb") / 1024))" "$(dpkg-deb -f "$deb" Installed-Size)"
done
echo "  lintian: $(grep -c '^E: ' "$out_dir/lintian.txt" || true) errors," \
  "$(grep -c '^W: ' "$out_dir/lintian.txt" || true) warnings (see $out_dir/lintian.txt)"
grep '^W: ' "$out_dir/lintian.txt" | sed 's/^/    /' || true
if ((lintian_status)); then
  cat -- "$out_dir/lintian.txt" >&2
  fail "lintian found errors"
fi
