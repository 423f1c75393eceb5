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

# npm ci wipes node_modules first; skip it while the installed tree came from this very lock file.
lock_hash=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ $(cat node_modules/.velkor-lock-hash 2>/dev/null) != "$lock_hash" ]]; then
  npm ci --no-audit --no-fund
  echo "$lock_hash" >node_modules/.velkor-lock-hash
fi
