#!/usr/bin/env bash
# Runs each libFuzzer target of a TOLVANE_FUZZ build for a while on its seed corpus.
# Called by `make fuzz`: run.sh BUILD_DIR SECONDS [NAME...] (all targets without names).
# New inputs go to BUILD_DIR/fuzz-corpus/<name> (the seeds in the tree stay as they
# are); a crashing input is kept in BUILD_DIR/fuzz-crashes/<name>/. Exits non-zero
# when any target found a crash.
set -uo pipefail
build=$(cd "$1" && pwd)  # absolute: a target may change its directory
seconds=${2:-30}
shift 2 || shift $#
here=$(cd "$(dirname "$0")" && pwd)
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for src in "$here"/*_fuzz.cpp; do
    n=$(basename "$src" .cpp)
    names+=("${n%_fuzz}")
  done
fi
failed=()
for name in "${names[@]}"; do
  bin="$build/tests/fuzz/${name}_fuzz"
  [ -x "$bin" ] || { echo "no fuzz target $bin"; failed+=("$name"); continue; }
  work="$build/fuzz-corpus/$name"
  crashes="$build/fuzz-crashes/$name"
  mkdir -p "$work" "$crashes"
  echo "== $name: ${seconds}s"
  log="$build/fuzz-$name.log"
  start_ms=$(date +%s%3N)
  if ASAN_OPTIONS=detect_leaks=0 "$bin" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$crashes/" "$work" "$here/corpus/$name" \
      >"$log" 2>&1; then
    ran_ms=$(( $(date +%s%3N) - start_ms ))
    if [ "$ran_ms" -lt $(( seconds * 1000 )) ] || ! grep -qE '^Done [0-9]+ runs in' "$log"; then
      echo "!! $name ended after ${ran_ms} ms of ${seconds}s without a fault: it did not fuzz; log in $log"
      tail -3 "$log"
      failed+=("$name")
      continue
    fi
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::new_units_added)' "$log"
  else
    echo "!! $name found a fault; input kept in $crashes/, log in $log"
    grep -E 'ERROR|SUMMARY|fuzz check failed' "$log" | head -5
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: faults or early ends in: ${failed[*]}"
  exit 1
fi
echo "fuzz: ${#names[@]} targets ran ${seconds}s each, no fault"
