#!/bin/sh
# Each step of a page posted as JSON to a web hook (chat rooms, pagers, home
# automation).
#   TOLVANE_PAGE_NOTIFY=/usr/local/share/tolvane/notify/webhook.sh
#   WEBHOOK_URL=https://hooks.example.org/T0/B0/XXXX
# jq builds the JSON from the environment, so every text is a JSON string
# whatever it holds; curl gives up after 10 seconds.
set -eu

url="${WEBHOOK_URL:?set WEBHOOK_URL to the address of the hook}"

jq -n \
  --arg event "${TOLVANE_EVENT-}" \
  --arg node "${TOLVANE_NODE-}" \
  --arg bbs "${TOLVANE_BBS-}" \
  --arg caller "${TOLVANE_CALLER-}" \
  --arg reason "${TOLVANE_REASON-}" \
  --arg summary "${TOLVANE_SUMMARY-}" \
  --arg socket "${TOLVANE_CONSOLE_SOCKET-}" \
  --arg outcome "${TOLVANE_OUTCOME-}" \
  --arg rang "${TOLVANE_RANG_SECONDS-}" \
  --arg chat "${TOLVANE_CHAT_SECONDS-}" \
  '{event: $event, node: $node, bbs: $bbs, caller: $caller, reason: $reason,
    summary: $summary, console_socket: (if $socket == "" then null else $socket end)}
   + (if $event == "ended" then {outcome: $outcome, rang_seconds: ($rang | tonumber? // null),
                                 chat_seconds: ($chat | tonumber? // null)} else {} end)' |
  curl --silent --show-error --fail --max-time 10 \
    --header 'Content-Type: application/json' --data-binary @- --url "$url"
