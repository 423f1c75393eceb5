#!/usr/bin/env bash
# Signs a Windows program, uninstaller or installer in place with an Authenticode signature
# (Debian's osslsigncode), with the publisher's certificate named by the environment:
#   VELKOR_SIGN_PKCS12          the certificate with its private key (.p12 / .pfx)
#   VELKOR_SIGN_PASSWORD_FILE   a file holding its password (optional); never the password itself
#   VELKOR_SIGN_TIMESTAMP_URL   an RFC 3161 timestamp server (optional, but a release wants one:
#                               the signature then stays valid after the certificate expires)
# scripts/build-windows.sh runs it on velkor.exe and, through makensis, on the uninstaller and
# the installer, when VELKOR_SIGN_PKCS12 is set.
set -euo pipefail
file=${1:?usage: sign-windows.sh <file.exe>}
: "${VELKOR_SIGN_PKCS12:?the publisher certificate (.p12) to sign with}"
arguments=(sign -pkcs12 "$VELKOR_SIGN_PKCS12" -h sha256 -n Velkor)
[[ -n ${VELKOR_SIGN_PASSWORD_FILE:-} ]] && arguments+=(-readpass "$VELKOR_SIGN_PASSWORD_FILE")
[[ -n ${VELKOR_SIGN_TIMESTAMP_URL:-} ]] && arguments+=(-ts "$VELKOR_SIGN_TIMESTAMP_URL")
signed="$file.signed.$$"
trap 'rm -f "$signed"' EXIT
osslsigncode "${arguments[@]}" -in "$file" -out "$signed" >/dev/null
mv -f "$signed" "$file"
