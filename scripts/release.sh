#!/usr/bin/env bash
# Makes a signed Velkor update from a build: the package, its minisign signature and latest.json.
#
#   VELKOR_UPDATER_SECRET_KEY=/outside/the/repository/velkor.key \
#     scripts/release.sh --base-url https://updates.velkor.app/0.1.5 [--build-dir build]
#                        [--notes TEXT | --notes-file FILE] [--out DIR]
#
# The package is the Linux executable itself, debug information stripped, named
# velkor-<version>-linux-x86_64; upload it under --base-url, and latest.json at the endpoint.
# It is signed with the trusted comment "velkor <version> linux-x86_64", which the updater
# requires to name the version on offer. minisign asks for the key's password, if it has one.
# VELKOR_UPDATER_PUBLIC_KEY (default keys/updater.pub) is the key the signature is checked with
# before anything is written to the output.
set -euo pipefail
repo=$(realpath -- "$(dirname "$0")/..")
target=linux-x86_64

fail() {
  echo "release: $*" >&2
  exit 1
}

build_dir=$repo/build
base_url=
notes=
out_dir=
while (($#)); do
  case $1 in
    --build-dir) build_dir=${2:?}; shift 2 ;;
    --base-url) base_url=${2:?}; shift 2 ;;
    --notes) notes=${2?}; shift 2 ;;
    --notes-file) notes=$(cat -- "${2:?}"); shift 2 ;;
    --out) out_dir=${2:?}; shift 2 ;;
    *) fail "unknown argument: $1" ;;
  esac
done

[[ $base_url == https://* ]] || fail "--base-url must be an https:// address"
base_url=${base_url%/}

secret_key=${VELKOR_UPDATER_SECRET_KEY:-}
[[ -n $secret_key ]] || fail "VELKOR_UPDATER_SECRET_KEY must name the minisign secret key file"
[[ -f $secret_key && -r $secret_key ]] || fail "the secret key file cannot be read"
case $(realpath -- "$secret_key")/ in
  "$repo"/*) fail "the secret key must live outside the repository" ;;
esac
public_key=${VELKOR_UPDATER_PUBLIC_KEY:-$repo/keys/updater.pub}
[[ -r $public_key ]] || fail "the public key $public_key cannot be read"

cache=$build_dir/CMakeCache.txt
[[ -r $cache ]] || fail "$build_dir is not a configured build"
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$cache" | head -n 1; }
version=$(cache_value VELKOR_VERSION_OVERRIDE)
[[ -n $version ]] || version=$(cache_value CMAKE_PROJECT_VERSION)
semver='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$'
[[ $version =~ $semver ]] || fail "the build's version '$version' is not a semantic version"

# Only a plain release build is published: a development build loads its page from
# localhost:1420 with developer tools on, test hooks let a local process drive the program, and
# sanitizers are no product.
for option in VELKOR_DEV_BUILD VELKOR_TEST_BUILD VELKOR_TEST_HOOKS VELKOR_SANITIZE; do
  value=$(cache_value "$option")
  case ${value^^} in
    ON | TRUE | YES | Y | 1) fail "$build_dir was configured with $option=$value: only a release build is published" ;;
  esac
done

executable=$build_dir/src/app/velkor
[[ -x $executable ]] || fail "$executable is not built"
# The updater compares the version the program reports; a package named for another version
# would be offered again and again.
reported=$(LC_ALL=C grep -a -o -m 1 'velkor-version:[0-9A-Za-z.+-]*' -- "$executable" | head -n 1 || true)
reported=${reported#velkor-version:}
[[ $reported == "$version" ]] ||
  fail "the program in $build_dir reports version '${reported:-none}', not $version: build it again"

out_dir=${out_dir:-$repo/artifacts/release/$version}
mkdir -p -- "$out_dir"
package_name=velkor-$version-$target
package=$out_dir/$package_name
signature=$package.minisig
staging=$(mktemp -d)
trap 'rm -rf -- "$staging"' EXIT

strip --strip-debug -o "$staging/$package_name" -- "$executable"
minisign -S -s "$secret_key" -m "$staging/$package_name" -x "$staging/$package_name.minisig" \
  -t "velkor $version $target" -c "signature of velkor $version $target"
minisign -V -q -p "$public_key" -m "$staging/$package_name" -x "$staging/$package_name.minisig" \
  || fail "the signature does not verify with $public_key: wrong secret key?"

RELEASE_VERSION=$version RELEASE_NOTES=$notes RELEASE_TARGET=$target \
  RELEASE_PUB_DATE=$(date -u +%Y-%m-%dT%H:%M:%SZ) RELEASE_URL=$base_url/$package_name \
  RELEASE_SIGNATURE_FILE=$staging/$package_name.minisig \
  node "$repo/tools/release/write-manifest.mjs" >"$staging/latest.json"

mv -f -- "$staging/$package_name" "$package"
mv -f -- "$staging/$package_name.minisig" "$signature"
mv -f -- "$staging/latest.json" "$out_dir/latest.json"
echo "release: velkor $version for $target"
echo "  package   $package"
echo "  signature $signature"
echo "  manifest  $out_dir/latest.json"
