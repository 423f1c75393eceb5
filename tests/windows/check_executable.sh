#!/usr/bin/env bash
# Checks the form of a Windows program built here:
#   check_executable.sh <program.exe> gui|console
# PE32+ for x86-64, of the given subsystem, and importing DLLs of Windows itself only (each one
# is in the system folder of a fresh Wine prefix, which holds Windows' own DLLs and nothing of
# GCC's or of the libraries linked in), WebView2Loader.dll apart, which is installed beside
# velkor.exe.
set -euo pipefail
program=$1
subsystem=$2
: "${VELKOR_WINE_TEMPLATE:?the pristine Wine prefix, whose system folder is the reference}"
here=$(cd "$(dirname "$0")" && pwd)
"$here/../../cmake/wine-run.sh" --prepare "$VELKOR_WINE_TEMPLATE"
system32=$VELKOR_WINE_TEMPLATE/drive_c/windows/system32

headers=$(x86_64-w64-mingw32-objdump -p "$program")
fail() {
  echo "FAIL: $program: $*" >&2
  exit 1
}
grep -q 'file format pei-x86-64' <<<"$headers" || fail "not a PE file for x86-64"
grep -Eq '^Magic[[:space:]]+020b' <<<"$headers" || fail "not PE32+"
case $subsystem in
  gui) grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$headers" || fail "not of the GUI subsystem" ;;
  console) grep -Eq '^Subsystem[[:space:]]+00000003' <<<"$headers" || fail "not of the console subsystem" ;;
  *) echo "usage: $0 <program.exe> gui|console" >&2; exit 2 ;;
esac

mapfile -t imports < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr -d '\r')
((${#imports[@]})) || fail "imports no DLL at all: not a program of this toolchain?"
for dll in "${imports[@]}"; do
  [[ ${dll,,} == webview2loader.dll ]] && continue
  [[ -n $(find "$system32" -maxdepth 1 -iname "$dll" -print -quit) ]] ||
    fail "imports $dll, which is not a DLL of Windows"
done
echo "$(basename "$program"): PE32+ x86-64, $subsystem, imports ${imports[*]}"
