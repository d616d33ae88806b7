#!/usr/bin/env bash
# Runs the benchmarks of a build directory and prints their figures:
# idle cost, wake-up latency, then any other *_bench program there: the UART
# model (uart_bench), the door's line to a caller on a socket (line_bench:
# door_show_file against cat, line-editor echo, idle at a key wait) and the built
# tolvane waiting at its page menu (tolvane_idle_bench).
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
