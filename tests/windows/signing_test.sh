#!/usr/bin/env bash
# Signing as a release is signed, with a publisher certificate made here by a test CA:
# scripts/sign-windows.sh on a program, then makensis with the signing hook on the uninstaller
# and the installer. Each signature must verify against the test CA, and must not against
# another CA.
#   signing_test.sh <program.exe> <icon.ico> <version>
set -euo pipefail
program=$1 icon=$2 version=$3
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

make_ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/$1.key" -out "$work/$1.pem" -days 2 \
    -subj "/CN=$2" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
make_ca ca "Velkor Test CA"
make_ca other "Another Test CA"
openssl req -newkey rsa:2048 -nodes -keyout "$work/publisher.key" -out "$work/publisher.csr" \
  -subj "/CN=Velkor Test Publisher" 2>/dev/null
printf 'extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n' >"$work/publisher.ext"
openssl x509 -req -in "$work/publisher.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -out "$work/publisher.pem" -days 2 -extfile "$work/publisher.ext" 2>/dev/null
printf 'not-a-real-secret\n' >"$work/password"
openssl pkcs12 -export -inkey "$work/publisher.key" -in "$work/publisher.pem" \
  -certfile "$work/ca.pem" -out "$work/publisher.p12" -passout "file:$work/password"
export VELKOR_SIGN_PKCS12=$work/publisher.p12 VELKOR_SIGN_PASSWORD_FILE=$work/password

# Verifies against the test CA and not against the other one.
check_signed() {
  osslsigncode verify -CAfile "$work/ca.pem" -in "$1" >"$work/verify.txt" 2>&1 ||
    fail "$2 does not verify against the test CA: $(cat "$work/verify.txt")"
  grep -q 'Velkor Test Publisher' "$work/verify.txt" || fail "$2 is not signed by the publisher"
  if osslsigncode verify -CAfile "$work/other.pem" -in "$1" >/dev/null 2>&1; then
    fail "$2 verifies against a CA that never signed it"
  fi
}

cp "$program" "$work/velkor.exe"
if osslsigncode verify -CAfile "$work/ca.pem" -in "$work/velkor.exe" >/dev/null 2>&1; then
  fail "an unsigned program verifies"
fi
"$source_dir/scripts/sign-windows.sh" "$work/velkor.exe"
check_signed "$work/velkor.exe" velkor.exe

# The hook makensis calls: sign, then check, and note which file it was.
cat >"$work/sign-and-check.sh" <<HOOK
#!/usr/bin/env bash
set -euo pipefail
"$source_dir/scripts/sign-windows.sh" "\$1"
osslsigncode verify -CAfile "$work/ca.pem" -in "\$1" >/dev/null
echo "\$1" >>"$work/signed.txt"
HOOK
chmod +x "$work/sign-and-check.sh"
makensis -V2 -WX -INPUTCHARSET UTF8 "-DVELKOR_EXE=$work/velkor.exe" "-DVELKOR_VERSION=$version" \
  "-DVELKOR_FILE_VERSION=$(grep -oE '^[0-9]+\.[0-9]+\.[0-9]+' <<<"$version").0" "-DVELKOR_ICON=$icon" "-DVELKOR_OUTFILE=$work/velkor-setup.exe" \
  "-DVELKOR_SIGN_COMMAND=$work/sign-and-check.sh" "$source_dir/packaging/windows/velkor.nsi"
check_signed "$work/velkor-setup.exe" "the installer"
# The uninstaller is signed as makensis writes it, before it goes into the installer.
[[ $(wc -l <"$work/signed.txt") -eq 2 ]] || fail "makensis signed $(wc -l <"$work/signed.txt") files, not 2 (the uninstaller and the installer): $(cat "$work/signed.txt")"
[[ $(tail -n 1 "$work/signed.txt") == "$work/velkor-setup.exe" ]] || fail "the installer was not the last file signed"
echo "velkor.exe, the uninstaller and the installer signed and verified"
