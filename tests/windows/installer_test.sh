#!/usr/bin/env bash
# The NSIS installer under Wine, each case in a Wine prefix of its own (a copy of a pristine one
# made once per build folder), under the display the test script gives (DISPLAY).
#
#   installer_test.sh install-uninstall <setup.exe> <version> <program> [<WebView2Loader.dll>]
#       silent install: the program, the Start-menu shortcut and the uninstall entry are there,
#       and the given WebView2 loader beside the program with the SDK's licence; silent
#       uninstall: all of them are gone, the user's data folder is untouched.
#   installer_test.sh replace-running <old-setup.exe> <new-setup.exe> <new-version> <new-program> polite|stubborn
#       an older copy is installed and running when the newer installer runs in passive mode
#       (/P, as the updater starts it): the running copy is closed (polite: it honours WM_CLOSE;
#       stubborn: it ignores it and is ended after the grace period) and the program replaced;
#       a copy of the program installed elsewhere runs on untouched.
#   installer_test.sh update-relaunch <old-setup.exe> <new-setup.exe> <new-version> <new-program> <update_driver.exe>
#       an older copy is running when the updater's last step (update_driver.exe: the package
#       handed to start_windows_installer, then the process ends) starts the newer installer:
#       the running copy closes, the program is replaced, and the new one is started.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
: "${VELKOR_WINE_TEMPLATE:?the pristine Wine prefix to copy}"
: "${VELKOR_TEST_WORK_DIR:?a folder for this case}"
[[ -n ${DISPLAY:-} ]] || { echo "installer_test.sh: no DISPLAY (run it through scripts/test-windows.sh)" >&2; exit 1; }

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A fresh prefix for this case; its wineserver ends with the case.
"$source_dir/cmake/wine-run.sh" --prepare "$VELKOR_WINE_TEMPLATE"
rm -rf "$VELKOR_TEST_WORK_DIR"
mkdir -p "$VELKOR_TEST_WORK_DIR"
export WINEPREFIX=$VELKOR_TEST_WORK_DIR/prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
cp -a "$VELKOR_WINE_TEMPLATE" "$WINEPREFIX"
trap 'wineserver -k 2>/dev/null || true' EXIT

# Windows paths of the prefix, as Unix paths.
windows_folder() {
  local folder
  folder=$(wine cmd /c echo "%$1%" | tr -d '\r')
  winepath -u "$folder" | tr -d '\r'
}
local_app_data=$(windows_folder LOCALAPPDATA)
app_data=$(windows_folder APPDATA)
install_dir=$local_app_data/Programs/Velkor
shortcut="$app_data/Microsoft/Windows/Start Menu/Programs/Velkor.lnk"
data_dir=$local_app_data/com.velkor.app
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.velkor.app'

# One value of the uninstall entry, or nothing when the entry or the value is missing.
entry_value() {
  wine reg query "$uninstall_key" /v "$1" 2>/dev/null | tr -d '\r' |
    awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}

run_installer() {
  local started=$SECONDS status=0
  wine "$@" || status=$?
  echo "  $(basename "$1") ${*:2}: status $status after $((SECONDS - started)) s"
  ((status == 0)) || fail "$(basename "$1") ${*:2} ended with status $status"
}

# Waits for a marker file of the stand-in, 20 s at most.
wait_for_file() {
  for _ in $(seq 100); do
    [[ -f $1 ]] && return 0
    sleep 0.2
  done
  return 1
}

check_installed() {
  local version=$1 program=$2
  [[ -f $install_dir/velkor.exe ]] || fail "no velkor.exe in $install_dir"
  cmp -s "$install_dir/velkor.exe" "$program" || fail "the installed velkor.exe is not $program"
  [[ -f $install_dir/uninstall.exe ]] || fail "no uninstall.exe"
  [[ -f $shortcut ]] || fail "no Start-menu shortcut"
  # The shortcut's target path is stored in it (as UTF-16 or as ANSI text).
  iconv -f UTF-16LE -t UTF-8 "$shortcut" 2>/dev/null | grep -aq 'Programs\\Velkor\\velkor.exe' ||
    grep -aq 'Programs\\Velkor\\velkor.exe' "$shortcut" || fail "the shortcut does not point at velkor.exe"

  local windows_dir
  windows_dir=$(winepath -w "$install_dir" | tr -d '\r')
  local -A expected=(
    [DisplayName]=Velkor
    [DisplayVersion]=$version
    [Publisher]=velkor
    [DisplayIcon]="$windows_dir\\velkor.exe,0"
    [InstallLocation]=$windows_dir
    [UninstallString]="\"$windows_dir\\uninstall.exe\""
    [QuietUninstallString]="\"$windows_dir\\uninstall.exe\" /S"
    [NoModify]=0x1
    [NoRepair]=0x1
  )
  local name actual
  for name in "${!expected[@]}"; do
    actual=$(entry_value "$name")
    [[ $actual == "${expected[$name]}" ]] || fail "uninstall entry $name is '$actual', not '${expected[$name]}'"
  done
  local size_kib program_kib
  size_kib=$(($(entry_value EstimatedSize)))
  program_kib=$(($(stat -c %s "$program") / 1024))
  ((size_kib >= program_kib)) || fail "EstimatedSize $size_kib KiB is less than the program's $program_kib KiB"
}

install_uninstall() {
  local setup=$1 version=$2 program=$3 loader=${4:-}
  # The user's data, as the program leaves it: it must survive the uninstall.
  mkdir -p "$data_dir/EBWebView"
  echo '{"profiles":[]}' >"$data_dir/backup.json"
  echo 'web view data' >"$data_dir/EBWebView/Local State"

  run_installer "$setup" /S
  check_installed "$version" "$program"
  if [[ -n $loader ]]; then
    cmp -s "$install_dir/WebView2Loader.dll" "$loader" || fail "WebView2Loader.dll is not $loader beside velkor.exe"
    grep -q 'Microsoft Corporation' "$install_dir/WebView2Loader-LICENSE.txt" ||
      fail "no licence of the WebView2 SDK beside its loader"
  fi

  # The uninstaller copies itself elsewhere, starts that copy and returns: wait for every
  # process of the prefix.
  run_installer "$install_dir/uninstall.exe" /S
  wineserver -w
  [[ ! -e $install_dir ]] || fail "the installation folder is still there: $(ls -A "$install_dir")"
  [[ ! -e $shortcut ]] || fail "the shortcut is still there"
  wine reg query "$uninstall_key" >/dev/null 2>&1 && fail "the uninstall entry is still there"
  [[ $(cat "$data_dir/backup.json") == '{"profiles":[]}' ]] || fail "the user's data changed"
  [[ -f "$data_dir/EBWebView/Local State" ]] || fail "the web view's data is gone"
  echo "installed, checked and uninstalled; the user's data stayed"
}

replace_running() {
  local old_setup=$1 new_setup=$2 version=$3 program=$4 behaviour=$5
  run_installer "$old_setup" /S
  local marker=$VELKOR_TEST_WORK_DIR/running arguments=()
  [[ $behaviour == stubborn ]] && arguments+=(--ignore-close)
  wine "$install_dir/velkor.exe" --marker "$(winepath -w "$marker" | tr -d '\r')" "${arguments[@]}" &
  local running=$!
  for _ in $(seq 100); do
    [[ -f $marker.started ]] && break
    sleep 0.2
  done
  [[ -f $marker.started ]] || fail "the older copy did not start"
  local old_version
  old_version=$(cat "$marker.started")
  # A program of the same name installed elsewhere: not this installer's to close or end.
  local elsewhere=$VELKOR_TEST_WORK_DIR/elsewhere
  mkdir -p "$elsewhere"
  cp "$install_dir/velkor.exe" "$elsewhere/velkor.exe"
  wine "$elsewhere/velkor.exe" --marker "$(winepath -w "$elsewhere/marker" | tr -d '\r')" &
  local other=$!
  wait_for_file "$elsewhere/marker.started" || fail "the copy elsewhere did not start"

  local started=$SECONDS
  run_installer "$new_setup" /P
  local status=0
  wait "$running" || status=$?
  kill -0 "$other" 2>/dev/null || fail "the copy installed elsewhere was ended"
  [[ ! -f $elsewhere/marker.closed ]] || fail "the copy installed elsewhere was asked to close"
  case $behaviour in
    polite)
      [[ -f $marker.closed ]] || fail "the running copy was not asked to close"
      ((status == 0)) || fail "the running copy ended with status $status"
      ;;
    stubborn)
      # It never ends by itself, so having ended without honouring WM_CLOSE, it was ended
      # (Wine's taskkill /F leaves the exit status 0, unlike Windows').
      [[ ! -f $marker.closed ]] || fail "the stand-in closed although told to ignore WM_CLOSE"
      ;;
  esac
  check_installed "$version" "$program"
  echo "the running $old_version ($behaviour) was replaced by $version in $((SECONDS - started)) s"
}

update_relaunch() {
  local old_setup=$1 new_setup=$2 version=$3 program=$4 driver=$5
  run_installer "$old_setup" /S
  local marker=$VELKOR_TEST_WORK_DIR/running relaunched=$VELKOR_TEST_WORK_DIR/relaunched
  wine "$install_dir/velkor.exe" --marker "$(winepath -w "$marker" | tr -d '\r')" &
  local running=$!
  wait_for_file "$marker.started" || fail "the older copy did not start"

  local started=$SECONDS
  # Inherited by the installer, then by the program it starts.
  VELKOR_STAND_IN_MARKER=$(winepath -w "$relaunched" | tr -d '\r') run_installer "$driver" "$(winepath -w "$new_setup" | tr -d '\r')"
  wait "$running" || fail "the running copy ended with status $?"
  [[ -f $marker.closed ]] || fail "the running copy was not asked to close"
  wait_for_file "$relaunched.started" || fail "the new version was not started after the update"
  [[ $(cat "$relaunched.started") == "$version" ]] || fail "the program started after the update is $(cat "$relaunched.started"), not $version"
  check_installed "$version" "$program"
  echo "the update replaced the running copy by $version and started it in $((SECONDS - started)) s"
}

case ${1:-} in
  install-uninstall) install_uninstall "${@:2}" ;;
  replace-running) replace_running "${@:2}" ;;
  update-relaunch) update_relaunch "${@:2}" ;;
  *) echo "usage: $0 install-uninstall|replace-running|update-relaunch ..." >&2; exit 2 ;;
esac
# A failed case keeps its folder for a look; a passed one leaves nothing behind.
trap - EXIT
wineserver -k 2>/dev/null || true
rm -rf "$VELKOR_TEST_WORK_DIR"
