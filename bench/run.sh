#!/usr/bin/env bash
# Runs the benchmarks of a build directory and prints their figures:
# idle cost, wake-up latency, then any other *_bench program there.
set -euo pipefail
build=${1:-build}
dir="$build/bench"
[ -d "$dir" ] || { echo "no benchmarks in $dir (build first)"; exit 1; }
"$dir/idle_bench"
"$dir/wake_bench"
for b in "$dir"/*_bench; do
  case "$(basename "$b")" in idle_bench|wake_bench) continue ;; esac
  [ -x "$b" ] && "$b"
done
