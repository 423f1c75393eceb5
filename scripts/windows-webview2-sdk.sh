#!/usr/bin/env bash
# Restores the WebView2 SDK that packaging/windows/webview2/WebView2Sdk.proj pins, through
# NuGet (`dotnet restore`), into NuGet's package folder (NUGET_PACKAGES, or ~/.nuget/packages),
# and checks the package against the SHA-512 pinned there. Once the checked package is there,
# a second run asks NuGet nothing. Prints the package file.
set -euo pipefail
cd "$(dirname "$0")/.."
project=packaging/windows/webview2/WebView2Sdk.proj
pinned() { sed -n "s|.*<$1>\\(.*\\)</$1>.*|\\1|p" "$project"; }
version=$(pinned VelkorWebView2Version)
sha512=$(pinned VelkorWebView2Sha512)
packages=${NUGET_PACKAGES:-$HOME/.nuget/packages}
package=$packages/microsoft.web.webview2/$version/microsoft.web.webview2.$version.nupkg

checked() { [[ -f $package ]] && [[ $(sha512sum "$package" | cut -d' ' -f1) == "$sha512" ]]; }

if ! checked; then
  command -v dotnet >/dev/null || {
    echo "windows-webview2-sdk: the .NET SDK (dotnet) is needed to restore the WebView2 SDK" >&2
    exit 1
  }
  # NuGet's own files for the project go to a scratch folder, not into the repository.
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  dotnet restore "$project" --nologo -v quiet \
    -p:MSBuildProjectExtensionsPath="$scratch/" -p:BaseIntermediateOutputPath="$scratch/" >&2
  if ! checked; then
    echo "windows-webview2-sdk: $package does not match the SHA-512 pinned in $project" >&2
    exit 1
  fi
fi
echo "$package"
