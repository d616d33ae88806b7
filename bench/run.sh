#!/usr/bin/env bash
# Runs the benchmarks of a build directory and prints their figures:
# idle cost, wake-up latency, then any other *_bench program there: the UART
# model (uart_bench), the door's line to a caller on a socket (line_bench:
# door_show_file against cat, line-editor echo, idle at a key wait) and the built
# tolvane at its start and waiting at its page menu (tolvane_idle_bench), and the
# instructions a byte of the throughput run, counted by callgrind.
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
# tolvane-web: a key to the caller's byte through it, and idle with one attached page.
if [ -x "$build/tolvane-web/tolvane-web" ]; then
  PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$(dirname "$0")/web_bench.py" "$build"
fi
# Instructions per byte of door_show_file, counted by callgrind over one showing of
# the file (repeatable where the timings above are noisy); skipped without valgrind.
if command -v valgrind >/dev/null 2>&1 && [ -x "$dir/line_bench" ]; then
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='door_show_file*' \
    "$dir/line_bench" 0 1 2>&1 >/dev/null | awk '/Collected/ {printf "line instructions: door_show_file %.0f instructions a byte of its 4 MiB file (callgrind)\n", $4 / 4194304}'
  rm -f "$out"
fi
