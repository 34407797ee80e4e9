#!/usr/bin/env bash
# Installs the Debian packages Velkor needs to build, test and benchmark.
# Asks apt only when something is missing, so a second run is nearly free.
set -euo pipefail

PACKAGES=(
  g++ cmake make pkg-config python3 git clang-format
  libcurl4-openssl-dev nlohmann-json3-dev libpcre2-dev libreadline-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libxxhash-dev
  clang-14 libclang-rt-14-dev
  shfmt
  nodejs  # npm runs the outside test peers (tools/npm-peers.sh); their own Node versions are pins
  bubblewrap libseccomp-dev curl
)

# Debian's nodejs comes without npm (a NodeSource build brings its own): npm too when it is missing.
if ! command -v npm >/dev/null; then
  PACKAGES+=(npm)
fi

# One dpkg-query for all packages; a package it does not know is missing too.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null |
  awk '$NF == "installed" && $(NF-1) == "ok" { print $1 }' || true)
missing=()
for pkg in "${PACKAGES[@]}"; do
  grep -qx "$pkg" <<<"$installed" || missing+=("$pkg")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >&2
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
