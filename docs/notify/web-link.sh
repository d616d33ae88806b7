#!/bin/sh
# When a page starts, sends the sysop a link that opens the ringing node in
# tolvane-web. The link names only the node: the page's token is already in
# the phone's browser from the first time the sysop opened tolvane-web --url,
# and is never in a message.
#   TOLVANE_PAGE_NOTIFY=/usr/local/share/tolvane/web-link.sh
#   TOLVANE_WEB_URL=https://bbs.example.org
#   TOLVANE_WEB_MAIL=sysop@example.org   (sent with sendmail)
set -eu

base="${TOLVANE_WEB_URL:?set TOLVANE_WEB_URL to the origin tolvane-web serves}"
to="${TOLVANE_WEB_MAIL:?set TOLVANE_WEB_MAIL to the address of the sysop}"
[ "${TOLVANE_EVENT-}" = page ] || exit 0

# The node number only: digits, so nothing else can reach the link.
node=$(printf '%s' "${TOLVANE_NODE-}" | tr -cd '0-9')
link="${base%/}/#node=${node}"

# A header line never carries the caller's text (it could hold a line break).
{
  printf 'To: %s\n' "$to"
  printf 'Subject: Node %s is paging the sysop\n' "$node"
  printf 'Content-Type: text/plain; charset=utf-8\n\n'
  printf 'Caller: %s\n' "${TOLVANE_CALLER-}"
  printf 'Reason: %s\n' "${TOLVANE_REASON-}"
  printf 'Summary: %s\n\n' "${TOLVANE_SUMMARY-}"
  printf 'Answer it: %s\n' "$link"
} | sendmail -i -- "$to"
