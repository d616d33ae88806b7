#!/usr/bin/env bash
# Runs the benchmarks of a build directory and prints their figures:
# idle cost, wake-up latency, then any other *_bench program there: the UART
# model (uart_bench), the door's line to a caller on a socket (line_bench:
# door_show_file against cat, line-editor echo, idle at a key wait) and the built
# tolvane at its start and waiting at its page menu (tolvane_idle_bench), the same
# line driven through the FOSSIL driver (throughput beside the UART path's, echo,
# idle), and the instructions a byte of the throughput run, counted by callgrind.
# Fails when callgrind counts nothing (the counted function was never entered).
set -euo pipefail
build=${1:-build}
dir="$build/bench"
[ -d "$dir" ] || { echo "no benchmarks in $dir (build first)"; exit 1; }
"$dir/idle_bench"
"$dir/wake_bench"
figures=$(mktemp)
trap 'rm -f "$figures"' EXIT
for b in "$dir"/*_bench; do
  case "$(basename "$b")" in idle_bench|wake_bench) continue ;; esac
  if [ -x "$b" ]; then "$b" | tee -a "$figures"; fi
done
# FOSSIL: the same caller's line through int 14h; its throughput as a share of the
# UART path's from the run above (goal: at least half).
if [ -x "$dir/line_bench" ]; then
  "$dir/line_bench" 3 3 fossil | tee -a "$figures"
  awk '/^line throughput:/ {u = $4} /^fossil throughput:/ {f = $4}
       END {if (u > 0 && f > 0) printf "fossil throughput: %.2f of the UART path'"'"'s (goal >= 0.5)\n", f / u}' "$figures"
fi
# tolvane-web: a key to the caller's byte through it, and idle with one attached page.
if [ -x "$build/tolvane-web/tolvane-web" ]; then
  PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$(dirname "$0")/web_bench.py" "$build"
fi
# Instructions per byte of door_show_file, counted by callgrind over one showing of
# the file (repeatable where the timings above are noisy); skipped without valgrind.
if command -v valgrind >/dev/null 2>&1 && [ -x "$dir/line_bench" ]; then
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='counted_show' \
    "$dir/line_bench" 0 1 2>&1 >/dev/null | awk '/Collected/ {n = $4}
      END {if (n > 0) {printf "line instructions: door_show_file %.0f instructions a byte of its 4 MiB file (callgrind; goal <= 250)\n", n / 4194304}
           else {print "line instructions: callgrind counted nothing in counted_show"; exit 1}}' || { rm -f "$out"; exit 1; }
  rm -f "$out"
fi
