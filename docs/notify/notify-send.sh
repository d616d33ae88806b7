#!/bin/sh
# A desktop notification for the sysop at each step of a page.
#   TOLVANE_PAGE_NOTIFY=/usr/local/share/tolvane/notify/notify-send.sh
# The door runs it outside any desktop session, so give it the sysop's session
# bus in the door's environment, e.g.
#   DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus
# Everything comes from the environment and is quoted: the caller's texts stay
# data. notify-send may read the body as markup, so <, > and & are escaped.
set -eu

escape() {
  printf '%s' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'
}

caller=$(escape "${TOLVANE_CALLER-}")
node="${TOLVANE_NODE-}"
urgency=normal
case "${TOLVANE_EVENT-}" in
  page)
    urgency=critical
    title="Page from $caller on node $node"
    body="$(escape "${TOLVANE_REASON-}"): $(escape "${TOLVANE_SUMMARY-}")"
    if [ -n "${TOLVANE_CONSOLE_SOCKET-}" ]; then
      body="$body
Answer: tolvane-console $(escape "$TOLVANE_CONSOLE_SOCKET")"
    fi
    ;;
  answered) title="Node $node: page answered"; body="$caller" ;;
  sent_back) title="Node $node: caller sent back"; body="$caller" ;;
  comment) title="Node $node: caller asked to leave a comment"; body="$caller" ;;
  ended)
    # Only the end that the sysop would otherwise not learn of.
    [ "${TOLVANE_OUTCOME-}" = hung_up_ringing ] || exit 0
    title="Node $node: caller hung up while the page rang"
    body="$caller, after ${TOLVANE_RANG_SECONDS-?} s"
    ;;
  *) exit 0 ;;
esac

exec notify-send --app-name=tolvane --urgency="$urgency" -- "$title" "$body"
