# Sourced by the bench scripts that time against ripgrep: installs it (the Debian package) when
# it is missing, unless VELKOR_BENCH_NO_INSTALL is set; a run without it prints "-" for rg.
if ! command -v rg >/dev/null 2>&1 && [ -z "${VELKOR_BENCH_NO_INSTALL:-}" ]; then
  echo "installing ripgrep (Debian package) for the reference runs ..." >&2
  SUDO=$([ "$(id -u)" = 0 ] || echo sudo)
  $SUDO apt-get install -y ripgrep >/dev/null || echo "ripgrep could not be installed" >&2
fi
