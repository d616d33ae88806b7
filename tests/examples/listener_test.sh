#!/bin/sh
# shellcheck disable=SC2016 # single-quoted scripts of inner shells expand their own arguments
# The standalone listener's wrapper (examples/listener/tolvane-caller) as systemd or
# socat runs it, one caller per run, with a stand-in for the door that keeps its drop
# file and holds its node until the test lets it go. Checks: nodes are handed out
# lowest first and come free when their door ends; a caller who finds every node busy
# is told so on the line; the drop file names the node and the caller's address and
# port; the door's status is passed on; the node directory is removed. Every wait is
# a read of a fifo, bounded by timeout(1).
# Usage: listener_test.sh WRAPPER
set -eu
wrapper=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-listener.XXXXXX")
passed=0
# After a failure, doors may still wait at their fifos: each wait is bounded, and
# they are let go here so that nothing outlives the test.
cleanup() {
  if [ "$passed" = 0 ]; then
    for n in 1 2; do timeout 2 sh -c 'echo go >"$1"' sh "$scratch/release-$n" 2>/dev/null & done
    timeout 2 sh -c 'cat "$1" >/dev/null' sh "$scratch/ready" 2>/dev/null &
    wait
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$scratch/setup" "$scratch/nodes"
printf 'DOOR32.SYS\n' >"$scratch/setup/tolvane.cfg"
mkfifo "$scratch/ready" "$scratch/release-1" "$scratch/release-2"
# The door: keeps its drop file, says its node, waits to be let go, ends with 40+node.
cat >"$scratch/door" <<'DOOR'
#!/bin/sh
node=$(sed -n 11p DOOR32.SYS | tr -d '\r')
cp DOOR32.SYS "$RECORD/drop-$node"
pwd >"$RECORD/dir-$node"
timeout 20 sh -c 'echo "$1" >"$2"' sh "$node" "$RECORD/ready"
timeout 20 sh -c 'read -r _ <"$1"' sh "$RECORD/release-$node"
exit $((40 + node))
DOOR
chmod +x "$scratch/door"

run_caller() {  # run_caller ADDRESS PORT: one run of the wrapper, its line a file
  RECORD=$scratch TOLVANE=$scratch/door TOLVANE_RUNTIME_DIR=$scratch/run TMPDIR=$scratch/nodes \
    TOLVANE_NODES=2 SOCAT_PEERADDR=$1 SOCAT_PEERPORT=$2 "$wrapper" "$scratch/setup" </dev/null >"$scratch/line-$2"
}
next_ready() { timeout 20 sh -c 'read -r n <"$1" && echo "$n"' sh "$scratch/ready" || fail "no door started"; }
let_go() { timeout 20 sh -c 'echo go >"$1"' sh "$scratch/release-$1" || fail "door $1 is not waiting"; }

run_caller 192.0.2.7 4001 & first=$!
[ "$(next_ready)" = 1 ] || fail "the first caller is not node 1"
run_caller 192.0.2.8 4002 & second=$!
[ "$(next_ready)" = 2 ] || fail "the second caller is not node 2"

status=0
run_caller 192.0.2.9 4003 || status=$?
[ "$status" = 1 ] || fail "a caller finding every node busy: status $status"
grep -q 'Every line is busy' "$scratch/line-4003" || fail "the busy caller was not told"

let_go 1
status=0
wait "$first" || status=$?
[ "$status" = 41 ] || fail "the door's status 41 came back as $status"
[ ! -e "$(cat "$scratch/dir-1")" ] || fail "node 1's directory was left behind"
run_caller 192.0.2.10 4004 & third=$!
[ "$(next_ready)" = 1 ] || fail "node 1 did not come free"

drop=$(tr -d '\r' <"$scratch/drop-2")
[ "$(echo "$drop" | sed -n 1,2p | tr '\n' ' ')" = "2 0 " ] || fail "not telnet on handle 0: $drop"
[ "$(echo "$drop" | sed -n 6p)" = "Guest at 192.0.2.8" ] || fail "real name: $drop"
[ "$(echo "$drop" | sed -n 7p)" = "192.0.2.8:4002" ] || fail "alias: $drop"
[ "$(echo "$drop" | sed -n 11p)" = 2 ] || fail "node: $drop"

let_go 1
let_go 2
wait "$second" "$third" || true
passed=1
echo "listener: 1 passed, 0 failed"
