#!/usr/bin/env bash
# Checks the C++ of the host, the statistics backend, their tests and benchmarks: clang-format over
# every source (new files included, by their folders), then clang-tidy (the root .clang-tidy) over
# the sources under src/ in the build's compile commands. A file tidy found clean is not checked
# again while neither it nor any header under src/ nor a clang-tidy configuration changes.
#
# Given a Windows build too (scripts/build-windows.sh makes build-windows/), clang-tidy also reads
# the sources only that build compiles (the *_win32 files, src/platform/win32, and those with
# _WIN32 branches) as mingw-w64 sees them, from that build's compile commands.
#
#   scripts/check-cxx.sh [build dir, default build-test] [Windows build dir]
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-test}
windows_dir=${2:-}
status=0

mapfile -t sources < <(find src tests bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "check-cxx: clang-format would change the files above (run clang-format -i on them)" >&2
  status=1
fi

for dir in "$build_dir" ${windows_dir:+"$windows_dir"}; do
  if [[ ! -r $dir/compile_commands.json ]]; then
    echo "check-cxx: $dir/compile_commands.json is missing: configure the build first" >&2
    exit 1
  fi
done

# The translation units under src/ in a compile database, the host's and the backend's alike (the
# database also holds tests and generated files, which are not held to the same rules). With a
# second database, only the units that one does not hold, or that branch on _WIN32.
src_units() {
  node -e '
    const fs = require("fs");
    const files = (database) =>
      new Set(JSON.parse(fs.readFileSync(database, "utf8")).map((entry) => entry.file));
    const [database, root, other] = process.argv.slice(1);
    const seen = other ? files(other) : new Set();
    const units = [...files(database)]
      .filter((file) => file.startsWith(root + "/src/"))
      .filter((file) => !seen.has(file) || fs.readFileSync(file, "utf8").includes("_WIN32"));
    console.log(units.sort().join("\n"));' "$1/compile_commands.json" "$PWD" "${2:+$2/compile_commands.json}"
}

# Headers and folder configurations reach many units: a change to one checks them all again.
shared=$( (cat .clang-tidy; find src \( -name '*.h' -o -name .clang-tidy \) -type f -print0 |
  sort -z | xargs -0 cat) | sha256sum | cut -c1-16)

tidy_one() {
  local unit=$1 build=$4 stamp key output
  stamp=$2/$(printf '%s' "$unit" | sha256sum | cut -c1-16)
  key=$3-$(sha256sum <"$unit" | cut -c1-16)
  shift 4
  if output=$(clang-tidy -p "$build" --quiet --warnings-as-errors='*' "$@" "$unit" 2>/dev/null) &&
    ! grep -q 'warning:\|error:' <<<"$output"; then
    echo "$key" >"$stamp"
  else
    printf '%s\n' "$output"
    return 1
  fi
}
export -f tidy_one

# Runs clang-tidy over the units of one build not yet found clean; extra arguments go to it.
tidy_build() {
  local build=$1 what=$2 unit stamp key
  shift 2
  local -a units pending=()
  mapfile -t units < <(src_units "$build" "${other_build:-}")
  local stamps=$build/tidy-clean
  mkdir -p "$stamps"
  for unit in "${units[@]}"; do
    stamp=$stamps/$(printf '%s' "$unit" | sha256sum | cut -c1-16)
    key=$shared-$(sha256sum <"$unit" | cut -c1-16)
    [[ $(cat "$stamp" 2>/dev/null) == "$key" ]] || pending+=("$unit")
  done
  ((${#pending[@]})) || return 0
  echo "check-cxx: clang-tidy over ${#pending[@]} of ${#units[@]} $what"
  if ! printf '%s\0' "${pending[@]}" |
    xargs -0 -P 2 -I{} bash -c 'tidy_one "$@"' _ {} "$stamps" "$shared" "$build" "$@"; then
    echo "check-cxx: clang-tidy found the problems above" >&2
    return 1
  fi
}

tidy_build "$build_dir" "files" || status=1

if [[ -n $windows_dir ]]; then
  # clang finds mingw-w64's C headers for this target, not its libstdc++: those are asked of
  # the build's own compiler.
  compiler=$(node -e '
    const [entry] = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    console.log((entry.arguments ?? entry.command.split(" "))[0]);' "$windows_dir/compile_commands.json")
  mapfile -t cxx_includes < <(echo | "$compiler" -E -x c++ - -v 2>&1 |
    sed -n '/#include <...> search starts here/,/End of search list/p' | grep '/include/c++')
  extra=(--extra-arg=--target=x86_64-w64-mingw32)
  for include in "${cxx_includes[@]}"; do
    extra+=("--extra-arg=-isystem$(realpath "${include# }")")
  done
  other_build=$build_dir tidy_build "$windows_dir" "Windows-only files" "${extra[@]}" || status=1
fi
exit $status
