#!/usr/bin/env bash
# Sets up the machine and the npm packages the tests run (tools/npm-peers.sh), checks that every
# source file is formatted, builds the test configuration (AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-test/, builds
# everything with clang 14 as well into build-clang/ (no sanitizers, not run: a check that both
# compilers accept the code), runs every test, runs each bench program once at a small size (its
# figures printed, never checked), then runs each fuzz target briefly on its seed corpus.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
tools/npm-peers.sh tests/hooks tests/mcp/legacy tests/mcp/modern tests/mcp/conformance
tools/check-format.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DVELKOR_SANITIZE=ON >/dev/null
cmake --build build-test -j"$(nproc)"
cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build-clang -j"$(nproc)"
(cd build-test && ctest --output-on-failure -j"$(nproc)" "$@")
bench/quick.sh build-test
fuzz/run.sh -t 5 -j "$(nproc)"
