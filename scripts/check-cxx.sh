#!/usr/bin/env bash
# Checks the C++ of the host, the statistics backend, their tests and benchmarks: clang-format over
# every source (new files included, by their folders), then clang-tidy (the root .clang-tidy) over
# the sources under src/ in the build's compile commands. A file tidy found clean is not checked
# again while neither it nor any header under src/ nor the configuration changes.
#
#   scripts/check-cxx.sh [build dir, default build-test]
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-test}
status=0

mapfile -t sources < <(find src tests bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "check-cxx: clang-format would change the files above (run clang-format -i on them)" >&2
  status=1
fi

database=$build_dir/compile_commands.json
if [[ ! -r $database ]]; then
  echo "check-cxx: $database is missing: configure the build first" >&2
  exit 1
fi
# The translation units under src/, the host's and the backend's alike (the compile database also
# holds tests and generated files, which are not held to the same rules).
mapfile -t units < <(node -e '
  const units = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"))
    .map((entry) => entry.file)
    .filter((file) => file.startsWith(process.argv[2] + "/src/"));
  console.log([...new Set(units)].sort().join("\n"));' "$database" "$PWD")

stamps=$build_dir/tidy-clean
mkdir -p "$stamps"
shared=$( (cat .clang-tidy; find src -name '*.h' -type f -print0 | sort -z | xargs -0 cat) | sha256sum | cut -c1-16)
pending=()
for unit in "${units[@]}"; do
  stamp=$stamps/$(printf '%s' "$unit" | sha256sum | cut -c1-16)
  key=$shared-$(sha256sum <"$unit" | cut -c1-16)
  [[ $(cat "$stamp" 2>/dev/null) == "$key" ]] || pending+=("$unit")
done

tidy_one() {
  local unit=$1 stamp key output
  stamp=$2/$(printf '%s' "$unit" | sha256sum | cut -c1-16)
  key=$3-$(sha256sum <"$unit" | cut -c1-16)
  if output=$(clang-tidy -p "$4" --quiet --warnings-as-errors='*' "$unit" 2>/dev/null) &&
    ! grep -q 'warning:\|error:' <<<"$output"; then
    echo "$key" >"$stamp"
  else
    printf '%s\n' "$output"
    return 1
  fi
}
export -f tidy_one
if ((${#pending[@]})); then
  echo "check-cxx: clang-tidy over ${#pending[@]} of ${#units[@]} files"
  if ! printf '%s\0' "${pending[@]}" |
    xargs -0 -P 2 -I{} bash -c 'tidy_one "$@"' _ {} "$stamps" "$shared" "$build_dir"; then
    echo "check-cxx: clang-tidy found the problems above" >&2
    status=1
  fi
fi
exit $status
