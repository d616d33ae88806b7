#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
# As root it runs apt-get; otherwise it prints the exact command and stops.
# Arguments name further packages for one use (make fuzz: clang).
set -euo pipefail
# DEPS_SET=build (make run, install, deb): what configuring, building and packaging need;
# anything else (make test): the tests' tools too (a browser, proxies, lintian).
pkgs=(cmake ninja-build g++ make pkg-config libasound2-dev libasound2-plugins
      libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev libqrencode-dev dpkg-dev)
if [ "${DEPS_SET:-all}" != build ]; then
  pkgs+=(faketime groff-base shellcheck jq lintian chromium chromium-driver python3-selenium
         python3-pyte caddy nginx-light openssl)
fi
pkgs+=("$@")
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "Missing packages. Run as root:"
  echo "  apt-get install -y ${missing[*]}"
  exit 1
fi
