#!/bin/sh
# A mail to the sysop when a page begins.
#   TOLVANE_PAGE_NOTIFY=/usr/local/share/tolvane/notify/sendmail.sh
#   SYSOP_MAIL=sysop@example.org   (default: the mailbox of the user the door runs as)
# Everything comes from the environment and is quoted: the caller's texts stay
# data, and they go only into the body, never into a header. The recipient is
# given to sendmail as an argument, so nothing in the mail can add one.
set -eu

[ "${TOLVANE_EVENT-}" = page ] || exit 0

to="${SYSOP_MAIL:-$(id -un)}"
node=$(printf '%s' "${TOLVANE_NODE-}" | tr -cd '0-9')

{
  printf 'To: %s\n' "$to"
  printf 'Subject: Tolvane: page on node %s\n' "$node"
  printf 'MIME-Version: 1.0\n'
  printf 'Content-Type: text/plain; charset=UTF-8\n'
  printf 'Content-Transfer-Encoding: 8bit\n'
  printf '\n'
  printf 'BBS:     %s\n' "${TOLVANE_BBS-}"
  printf 'Node:    %s\n' "${TOLVANE_NODE-}"
  printf 'Caller:  %s\n' "${TOLVANE_CALLER-}"
  printf 'Reason:  %s\n' "${TOLVANE_REASON-}"
  printf 'Summary: %s\n' "${TOLVANE_SUMMARY-}"
  if [ -n "${TOLVANE_CONSOLE_SOCKET-}" ]; then
    printf '\nAnswer with: tolvane-console %s\n' "$TOLVANE_CONSOLE_SOCKET"
  fi
} | sendmail -i -- "$to"
