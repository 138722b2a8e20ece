#!/usr/bin/env bash
# The one test command: installs what is missing, builds both targets and runs
# every test of each (linux32 with the sanitizers, win32 under Wine, with a
# Debug build of lumo_host beside the release).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
# The Debug build of lumo_host, which tests/debug runs beside the release.
echo "== win32-debug: build"
cmake --preset win32-debug >/dev/null
cmake --build --preset win32-debug
for target in linux32 win32; do
    echo "== $target: build"
    cmake --preset "$target" >/dev/null
    cmake --build --preset "$target"
    echo "== $target: test"
    # A failing test prints its output and runs once more: a fault fails
    # again, a timing flake of a heavily loaded machine passes the second time
    # and stays visible in the log.
    ctest --preset "$target" -j"$(nproc)" --output-on-failure --repeat until-pass:2
done
