#!/usr/bin/env bash
# Shows the whole agent loop offline: builds velkor, starts a local fake provider that plays a
# canned conversation with one tool call, and runs one task against it in a temporary home and
# project. Nothing touches your real home directory or the network. The temporary files are
# removed at the end, unless VELKOR_DEMO_KEEP is set (then the last line says where they are).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/run.sh" --version >/dev/null

work=$(mktemp -d)
port_file="$work/port"
cleanup() {
  [[ -n "${server_pid:-}" ]] && kill "$server_pid" 2>/dev/null || true
  [[ -n "${VELKOR_DEMO_KEEP:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT

python3 "$root/demo/fake_provider.py" >"$port_file" &
server_pid=$!
for _ in $(seq 50); do [[ -s "$port_file" ]] && break; sleep 0.1; done
port=$(head -n1 "$port_file")

mkdir -p "$work/home" "$work/project"
printf '{"openrouter": "demo-key"}' >"$work/home/.velkor_keys"
chmod 600 "$work/home/.velkor_keys"
printf 'print("hello, world")\n' >"$work/project/hello.py"
printf '# Demo project\n' >"$work/project/README.md"

HOME="$work/home" VELKOR_API_URL="http://127.0.0.1:$port/v1/chat/completions" \
  "$root/build/velkor" "$work/project" -p "Give me an overview of this project" </dev/null
echo
if [[ -n "${VELKOR_DEMO_KEEP:-}" ]]; then
  echo "demo: finished; its home and project are kept in $work"
else
  echo "demo: finished"
fi
