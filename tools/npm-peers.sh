#!/usr/bin/env bash
# Installs the npm packages that tests run as outside peers, each folder from its own pinned
# package-lock.json with `npm ci`, into that folder's node_modules/ (ignored by git). A folder is
# installed only when its node_modules/ is missing or was installed from another lock file, so a
# second run is nearly free. Usage: tools/npm-peers.sh <folder>...
set -euo pipefail
cd "$(dirname "$0")/.."

for dir in "$@"; do
  lock="$dir/package-lock.json"
  stamp="$dir/node_modules/.installed-from-lock"
  want=$(sha256sum "$lock" | cut -d' ' -f1)
  if [[ -f $stamp && $(cat "$stamp") == "$want" ]]; then
    continue
  fi
  echo "npm-peers: installing $dir" >&2
  rm -rf "$dir/node_modules"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >&2)
  echo "$want" >"$stamp"
done
