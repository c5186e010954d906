#!/usr/bin/env bash
# The host guard of scripts/test, tried on a scratch folder: it passes when
# nothing changed and names each path whose mode, owner, type or link
# target a "test" changed.
set -uo pipefail
guard="$(cd "$(dirname "$0")/../.." && pwd)/scripts/host-guard"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/sys" "$scratch/other"
chmod 755 "$scratch/sys"
ln -s "$scratch/sys" "$scratch/link"
export TARVOLK_GUARD_PATHS="$scratch/sys:$scratch/link:$scratch/later"
passed=0 failed=0
expect() {  # name, wanted status, wanted text in the report ("" for none)
  local name="$1" want="$2" text="$3" out status
  out=$("$guard" check "$scratch/record" 2>&1)
  status=$?
  if [ "$status" = "$want" ] && { [ -z "$text" ] || grep -qF -- "$text" <<<"$out"; }; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name (status $status, wanted $want)"
    printf '%s\n' "$out"
  fi
}

"$guard" snapshot "$scratch/record"
expect "nothing changed" 0 ""
chmod 700 "$scratch/sys"
expect "a mode changed" 1 "$scratch/sys	directory	700"
chmod 755 "$scratch/sys"
ln -sfn "$scratch/other" "$scratch/link"
expect "a link retargeted" 1 "$scratch/link	symbolic link"
ln -sfn "$scratch/sys" "$scratch/link"
touch "$scratch/later"
expect "a path appeared" 1 "$scratch/later	regular"
rm "$scratch/later"
expect "all put back" 0 ""
"$guard" check "$scratch/missing-record" 2>/dev/null
[ $? = 2 ] && passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAILED: no record"; }

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
