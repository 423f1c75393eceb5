#!/usr/bin/env bash
# Installs what building and testing Velkor needs on Debian 12, skipping what is already there.
# Debian packages come through apt-get; npm packages through `npm ci` from the committed lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

debian_packages=(
  build-essential cmake pkg-config ninja-build
  libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev brotli libsodium-dev libssl-dev openssl
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libboost1.81-dev libhiredis-dev redis-server nginx-light wrk
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  minisign xvfb xauth openbox wmctrl xdotool webkit2gtk-driver chromium librsvg2-bin dbus-daemon
  dpkg-dev lintian appstream desktop-file-utils imagemagick x11-utils
  nodejs npm
  g++-mingw-w64-x86-64-posix wine wine64 nsis autoconf automake libtool
)

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

# The Windows build compiles curl, libsodium and brotli from Debian's source packages
# (scripts/windows-deps.sh), which needs a deb-src entry beside each of Debian's own deb
# entries: the same archive, suites, components and Signed-By, so apt checks the sources against
# the same keys. They go into a file of their own, rewritten only when it would change; entries
# of other archives, and ones that already have sources, are left alone.
debian_archive='://[^/ ]*debian\.org/'
deb_src_file=/etc/apt/sources.list.d/velkor-debian-src.sources
deb_src_text=$(
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file && $file != "$deb_src_file" ]] || continue
    # deb822 stanzas are separated by blank lines; a stanza whose types are deb only is copied
    # whole (continuation lines of an inline Signed-By key included) with the type changed.
    awk -v archive="$debian_archive" '
      function flush() {
        if (stanza != "" && types ~ /(^| )deb( |$)/ && types !~ /deb-src/ && uris ~ archive && !disabled)
          printf "%s\n", stanza
        stanza = ""; types = ""; uris = ""; disabled = 0
      }
      /^[[:space:]]*$/ { flush(); next }
      /^Types:/ { types = $0; sub(/^Types:[[:space:]]*/, "", types); $0 = "Types: deb-src" }
      /^URIs:/ { uris = $0 }
      /^Enabled:[[:space:]]*no/ { disabled = 1 }
      { stanza = stanza $0 "\n" }
      END { flush() }
    ' "$file"
  done
)
deb_src_list=/etc/apt/sources.list.d/velkor-debian-src.list
deb_src_lines=""
if [[ -f /etc/apt/sources.list ]] && ! grep -Eq '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list; then
  deb_src_lines=$(grep -E "^[[:space:]]*deb[[:space:]].*$debian_archive" /etc/apt/sources.list |
    sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' || true)
fi
sources_changed=0
write_if_changed() {
  local file=$1 text=$2
  if [[ -z $text ]]; then
    [[ -f $file ]] && { "${sudo_cmd[@]}" rm -f "$file"; sources_changed=1; }
    return 0
  fi
  if [[ ! -f $file || "$(cat "$file")" != "$text" ]]; then
    printf '%s\n' "$text" | "${sudo_cmd[@]}" tee "$file" >/dev/null
    sources_changed=1
  fi
}
write_if_changed "$deb_src_file" "$deb_src_text"
write_if_changed "$deb_src_list" "$deb_src_lines"
# The index of the source packages may be missing even when the entries are there (a machine
# whose lists were cleaned): apt-get source then knows no package.
sources_indexed() {
  local file
  while read -r file; do
    [[ -f $file ]] && return 0
  done < <(apt-get indextargets --format '$(FILENAME)' 'Created-By: Sources' 2>/dev/null)
  return 1
}
updated=0
if ((sources_changed)) || ! sources_indexed; then
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -q
  updated=1
fi

missing=()
for package in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
# Node.js and npm may come from elsewhere than Debian (the machine image ships its own).
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for package in "${missing[@]}"; do
    [[ $package == nodejs || $package == npm ]] || filtered+=("$package")
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "Installing Debian packages: ${missing[*]}"
  ((updated)) || "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
fi

# The page's tools (Vite, ESLint) need Node.js 20.19 or later; Debian 12's own is 18. An older
# one is replaced by the npm registry's "node" package (Node.js 20 for this system).
required_node=20.19.0
node_is_recent() {
  local version
  version=$(node --version 2>/dev/null || true)
  version=${version#v}
  [[ -n $version && $(printf '%s\n%s\n' "$required_node" "$version" | sort -V | head -n 1) == "$required_node" ]]
}
if ! node_is_recent; then
  echo "Node.js $(node --version 2>/dev/null || echo '(none)') is older than $required_node: installing node@20 from the npm registry"
  "${sudo_cmd[@]}" npm install --global --no-audit --no-fund node@20 || true
  hash -r
  if ! node_is_recent; then
    cat >&2 <<MESSAGE
setup: building the page needs Node.js $required_node or later, and this machine runs
$(command -v node || echo 'no node') $(node --version 2>/dev/null || true). Install a newer one, for example:
  sudo npm install --global node@20
make sure the 'node' first on PATH is that one ('node --version' shows v20.19 or later), and
run this script again.
MESSAGE
    exit 1
  fi
fi

# npm ci wipes node_modules first; skip it while the installed tree came from this very lock file.
lock_hash=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ $(cat node_modules/.velkor-lock-hash 2>/dev/null) != "$lock_hash" ]]; then
  npm ci --no-audit --no-fund
  echo "$lock_hash" >node_modules/.velkor-lock-hash
fi

# The WebView2 SDK of the Windows build, from NuGet, checked against its pinned SHA-512.
scripts/windows-webview2-sdk.sh >/dev/null
