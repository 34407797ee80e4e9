#!/usr/bin/env bash
# Sets up the machine, checks that every source file is formatted, builds the test
# configuration (AddressSanitizer and UndefinedBehaviorSanitizer) into build-test/ and runs
# every test, runs each bench program once at a small size (its figures printed, never checked),
# then runs each fuzz target briefly on its seed corpus.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
tools/check-format.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DVELKOR_SANITIZE=ON >/dev/null
cmake --build build-test -j"$(nproc)"
(cd build-test && ctest --output-on-failure -j"$(nproc)" "$@")
bench/quick.sh build-test
fuzz/run.sh -t 5 -j "$(nproc)"
