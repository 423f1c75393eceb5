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
  minisign xvfb xauth openbox wmctrl xdotool webkit2gtk-driver chromium librsvg2-bin
  dpkg-dev lintian appstream desktop-file-utils imagemagick x11-utils
  nodejs npm
)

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
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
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
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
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
