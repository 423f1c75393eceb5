#!/usr/bin/env bash
# Cross-builds the libraries the Windows program links statically, from Debian's own source
# packages (apt-get source: apt checks every file against the signed archive index), with
# Debian's mingw-w64 (posix threads), into a prefix outside the repository:
#
#   ${VELKOR_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velkor/windows-deps}/<key>
#
# where <key> is a hash of the source versions, the compiler's version and the build recipe
# (scripts/windows-deps-recipe.sh), so a second run on the same machine finds the prefix and builds nothing. The prefix's
# path is the one line written to standard output; progress goes to standard error.
#
#   curl       libcurl only, Schannel TLS (Windows' own), HTTP and HTTPS, nothing else
#   libsodium  the minimal build (signatures and hashing are all the updater needs)
#   brotli     the decoder and encoder libraries
#   cpp-httplib  its one-header form, for the tests' loopback servers (no TLS)
#   nlohmann-json  Debian's headers and CMake package files, copied
#
# Needs the deb-src entries scripts/setup.sh adds. Several builds may run it at once: the build
# of a key holds a lock, and a finished prefix appears under its final name in one rename.
set -euo pipefail
cd "$(dirname "$0")/.."
recipe=$PWD/scripts/windows-deps-recipe.sh

triplet=x86_64-w64-mingw32
export CC=$triplet-gcc-posix CXX=$triplet-g++-posix AR=$triplet-gcc-ar-posix
export RANLIB=$triplet-gcc-ranlib-posix RC=$triplet-windres STRIP=$triplet-strip
# Static libraries only; the program is linked with -O2 too. No debug information: these
# libraries are not debugged here, and it would only slow every link.
export CFLAGS="-O2" CXXFLAGS="-O2" CPPFLAGS="" LDFLAGS=""
parallel=${VELKOR_JOBS:-2}

log() { echo "windows-deps: $*" >&2; }

# The versions of a source package in the configured suites, newest first, as "version suite"
# lines (the same version may be in two suites, and one of their pools may be out of reach).
# A package is asked for by suite (name/suite): name=version would also match a binary
# package of that name and version, whose source may be another version.
source_candidates() {
  local suite dsc
  for suite in $(apt-get indextargets --format '$(RELEASE)' 'Created-By: Sources' | sort -u); do
    dsc=$(cd "${TMPDIR:-/tmp}" && apt-get source --print-uris -qq "$1/$suite" 2>/dev/null |
      awk '{print $2}' | grep -m1 '\.dsc$' || true)
    [[ -n $dsc ]] && { dsc=${dsc%.dsc}; echo "${dsc#*_} $suite"; }
  done | sort -rV -k1,1
}
declare -A built_versions
json_version=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
compiler_version=$($CXX --version | head -n 1)
# Every version of the four source packages apt knows now, in every suite: one query, and a
# new Debian version (a security update) makes a new key.
known_sources=$(apt-cache showsrc --only-source curl libsodium brotli cpp-httplib 2>/dev/null |
  grep -E '^(Package|Version):' | paste -d' ' - - | sort -u)
for name in curl libsodium brotli cpp-httplib; do
  grep -q "^Package: $name " <<<"$known_sources" || {
    log "apt knows no source package '$name': is the deb-src entry there (scripts/setup.sh) and the index up to date?"
    exit 1
  }
done

key=$(
  {
    echo "$known_sources"
    echo "nlohmann-json3-dev $json_version"
    echo "$compiler_version"
    sha256sum <"$recipe"
  } | sha256sum | cut -c1-16
)
cache_root=${VELKOR_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velkor/windows-deps}
prefix=$cache_root/$key
if [[ -f $prefix/.complete ]]; then
  log "using $prefix"
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache_root"
exec 9>"$cache_root/$key.lock"
flock 9
if [[ -f $prefix/.complete ]]; then
  log "using $prefix (built meanwhile by another run)"
  echo "$prefix"
  exit 0
fi

work=$cache_root/$key.work
stage=$cache_root/$key.stage
rm -rf "$work" "$stage"
mkdir -p "$work" "$stage/lib/pkgconfig" "$stage/include"
trap 'rm -rf "$work" "$stage"' EXIT
started=$SECONDS

# Downloads and unpacks a source package into $work and sets $src to its folder. apt-get
# source checks the downloaded files against the signed Sources index; dpkg-source unpacks them
# and applies Debian's patches. The newest version is taken when its files can be had, else the
# next one (a mirror may lack a suite's pool).
fetch() {
  local name=$1 version suite
  src=""
  while read -r version suite; do
    log "fetching $name $version ($suite)"
    if (cd "$work" && apt-get source -qq "$name/$suite" >/dev/null); then
      src=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name "$name-*" | head -n 1)
      built_versions[$name]=$version
      return 0
    fi
    log "$name $version could not be fetched"
  done < <(source_candidates "$name")
  log "no version of $name could be fetched"
  exit 1
}

# shellcheck source=scripts/windows-deps-recipe.sh
source "$recipe"
build_brotli
build_sodium
build_curl
install_httplib
install_json
for pc in "$stage"/lib/pkgconfig/*.pc; do
  # Paths written during the build name the stage; the prefix is where they will be.
  sed -i "s|$stage|$prefix|g" "$pc"
  merge_private_libs "$pc"
done

{
  for name in curl libsodium brotli cpp-httplib; do echo "$name ${built_versions[$name]}"; done
  echo "nlohmann-json3-dev $json_version"
  echo "$compiler_version"
} >"$stage/versions.txt"
touch "$stage/.complete"
rm -rf "$prefix"
mv "$stage" "$prefix"
log "built $prefix in $((SECONDS - started)) s"
echo "$prefix"
