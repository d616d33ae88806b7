#!/usr/bin/env bash
# Refreshes tolvane-web's copy of xterm.js from the npm package @xterm/xterm, at
# the version named in tolvane-web/vendor/xterm/VERSION (the one place it is
# named): its script, its stylesheet and its licence, as the package has them.
set -euo pipefail
dir="$(cd "$(dirname "$0")/.." && pwd)/tolvane-web/vendor/xterm"
version=$(cat "$dir/VERSION")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --silent "@xterm/xterm@$version" >/dev/null && tar xzf "xterm-xterm-$version.tgz")
cp "$tmp/package/lib/xterm.js" "$tmp/package/css/xterm.css" "$tmp/package/LICENSE" "$dir/"
echo "xterm.js $version in $dir"
